// The annealed Metropolis chains: at one temperature, N_chains chains move
// one parameter per step over the parameter vector (light fractions, AV, YAV,
// fn), in cycles of N_sim steps. After every cycle the best points are
// updated, the step scale adapts toward the target acceptance, and the
// between-chain convergence test decides whether to stop. The call returns
// when the test passes or when the steps per chain exceed Nmax_steps.
//
// The energy of a vector is half its fast chi-square. The order of the random
// draws is fixed, so one seed gives one set of chains.
#pragma once

#include "model/fit_state.h"
#include "sampler/chain_state.h"
#include "sampler/chain_table.h"
#include "sampler/step_sink.h"

namespace korvendal {

// Factor of the lagging-parameter rescale (i_RescaleEps = 1). A parameter
// whose convergence ratio is more than three times the mean ratio has chains
// that each explore a narrow strip while they sit apart from one another:
// its step is too small for the chains to cross the distance between them.
// The rescale is bounded only from above (the step stays below a fifth of the
// parameter's range), so it is meant to enlarge the step. Doubling it
// reaches that bound in a few cycles when the lag persists, without an
// order-of-magnitude jump that the common step-scale adaptation would then
// have to undo. Used whenever the settings hold no positive factor.
inline constexpr float kFacRescaleEps = 2.0f;

// Runs the chains at temperature Temp. chains.chainpar holds the chains'
// positions on entry and on return; the best points (Gpar_min, GE_min,
// cpar_min, CEne_min) are updated, never reset, and Gpar_ave is set to the
// mean of the chain averages. eps is read, not changed.
// Arrays are sized for N_par parameters and N_chains chains. Every step of
// every chain goes to `steps` when one is given.
void scubiducadevoce(FitState& st, int& idum, int N_par, int N_chains, int N_sim, int Nmax_steps, float Temp,
                     float R_Threshold, int i_verbose, int& IsBurnInOver, ChainState& chains, float* CEne_last,
                     const float* eps, float& eff, int& N_steps, float* plast_min, float* plast_max,
                     StepSink* steps = nullptr);

}  // namespace korvendal
