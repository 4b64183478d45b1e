// Working storage of the sampler: the chains' working arrays, the fit
// loop's, and the reduced-base refit's copy of the full problem with its own
// chains. Made once for the run (see make_run_state) and held by the fit
// state; sizes are those of the limits.
#pragma once

#include <array>

#include "core/limits.h"
#include "sampler/chain_state.h"
#include "sampler/chain_table.h"
#include "sampler/fast_fit_scratch.h"
#include "sampler/random.h"

namespace korvendal {

// The reduced-base refit. The full problem is saved here while
// the shared records describe the reduced base, and the refit's chains live
// here while the fit loop runs on them. full_of_base alone is a whole base
// table (about 17 MB), which is why it is allocated once with the state.
struct ReducedBaseScratch {
  // The full problem, restored on exit.
  int N_base = 0;
  int N_par = 0;
  int N_YAV_components = 0;
  std::array<float, Nb_max * Nl_max> full_of_base;  // f_obase[base_index(j, i)]
  std::array<int, Nb_max> YAV_flag{};
  std::array<float, Np_max> par_low{};
  std::array<float, Np_max> par_upp{};
  std::array<int, Np_max> i_HelpParMove2Average{};
  std::array<float, Np_max> prob_HelpParMove2Average{};
  // The selection.
  std::array<float, Nb_max> x_Test{};   // population vector divided by its sum
  std::array<int, Nb_max> order{};      // element indices by increasing x_Test
  std::array<int, Np_max> i_red2full{}; // full parameter index of each reduced one
  // The reduced chains: shortchainpar, shortcpar_min and the reduced
  // CEne_min, Gpar_min and Gpar_ave.
  ChainState reduced;
};

// The fit loop's working arrays of one call.
struct FitLoopScratch {
  std::array<float, Np_max> eps_ini{};        // first-loop step sizes
  std::array<float, Np_max> eps_fin{};        // last-loop step sizes
  std::array<float, Np_max> eps{};            // this loop's step sizes
  std::array<float, Nchains_max> E_chain{};   // energy of each chain's position
  std::array<float, Np_max> plast_min{};      // range of the chains' final positions
  std::array<float, Np_max> plast_max{};
  std::array<float, Nb_max> AV_base{};        // per-element extinction of the point at hand
  std::array<float, Nb_max> x_point{};        // light fractions of a point under the extinction grid
  std::array<float, Nl_max> f_syn{};          // best model of a loop, for its log
};

// Chains, convergence, searches; with the two blocks above.
struct SamplerScratch {
  // Working state of one call of the annealed chains.
  std::array<float, Nchains_max> a{};          // step scale of each chain
  std::array<float, Np_max> eps{};             // working copy of the step sizes
  std::array<float, Nchains_max> eff_chain{};  // acceptance of each chain in the last cycle
  ChainTableOf<double> s_par;                  // running sums of the chain values ...
  ChainTableOf<double> s_par2;                 // ... and of their squares
  ChainTable cpar_ave;                         // per-chain average and variance over the call
  ChainTable cpar_var;
  std::array<float, Np_max> R_j{};             // ratios of the last convergence test
  std::array<float, Np_max> cur{};             // a chain's current point and its proposal;
  std::array<float, Np_max> trial{};           // the two swap roles on acceptance
  std::array<float, Np_max> p_last_mean{};     // mean over the chains of the final positions
  std::array<float, Nchains_max> across{};     // one value per chain, for the statistics
  std::array<float, Nl_max> f_kinematic_trial{};  // model broadened to a trial v0 or vd
  // The fit's random generator: every draw of the fit goes through it. It
  // starts as at program start (the block is made once for the run); the
  // driver drops its saved deviate at the start of every galaxy, and a fit
  // from memory starts it afresh.
  RandomState random;
  FitLoopScratch fit_loop;
  FastFitScratch fast_fit;
  ReducedBaseScratch reduced_base;
};

}  // namespace korvendal
