// The state of one call of the annealed chains, shared by its parts (the
// step rule, the end of a cycle, the messages). The large working arrays live
// in the sampler's scratch block of the fit state; this holds the call's
// arguments, its counters and the parameter indices.
#pragma once

#include "model/fit_state.h"
#include "sampler/chain_state.h"
#include "sampler/chain_table.h"
#include "sampler/random.h"
#include "sampler/sampler_scratch.h"
#include "sampler/step_sink.h"

namespace korvendal {

struct ChainCall {
  FitState& st;
  RandomState& random;  // the fit's generator (the sampler's scratch block)
  int& idum;
  int N_par;
  int N_chains;
  int N_sim;
  int Nmax_steps;
  float Temp;
  float R_Threshold;
  int i_verbose;
  ChainTable& chainpar;
  float* CEne_last;
  float* Gpar_min;
  float& GE_min;
  ChainTable& cpar_min;
  float* CEne_min;
  float* plast_min;
  float* plast_max;
  float* Gpar_ave;
  StepSink* steps = nullptr;  // where every step goes; none outside the sampling stage

  // Parameter indices (0-based): the population block is [0, N_pop).
  int N_pop = 0;
  int iAV = 0;
  int iYAV = 0;
  int ifn = 0;

  // Counters of the call.
  int N_steps = 0;        // steps per chain so far
  float rejections = 0.0f;  // rejected steps of all chains, summed in float as the acceptance is
  int n_improve = 0;      // accepted steps that lowered a chain's minimum
  int j_worst = -1;       // parameter with the largest ratio in the last test; -1 before it
  int NRC_saved = 0;      // series length at the last comparison
  int n_AVmoves = 0;      // evaluated extinction moves in this cycle, all chains
  int n_AVrej = 0;        // ... and how many of them were rejected
  float R_mean = 0.0f;

  ChainCall(FitState& st, int& idum, int N_par, int N_chains, int N_sim, int Nmax_steps, float Temp,
            float R_Threshold, int i_verbose, ChainState& chains, float* CEne_last, float* plast_min,
            float* plast_max)
      : st(st), random(st.sampler_scratch->random), idum(idum), N_par(N_par), N_chains(N_chains), N_sim(N_sim), Nmax_steps(Nmax_steps), Temp(Temp),
        R_Threshold(R_Threshold), i_verbose(i_verbose), chainpar(chains.chainpar), CEne_last(CEne_last),
        Gpar_min(chains.Gpar_min.data()), GE_min(chains.GE_min), cpar_min(chains.cpar_min),
        CEne_min(chains.CEne_min.data()), plast_min(plast_min), plast_max(plast_max),
        Gpar_ave(chains.Gpar_ave.data()), N_pop(N_par - 3), iAV(N_par - 3), iYAV(N_par - 2), ifn(N_par - 1) {}

  bool is_population_move(int j) const { return j < N_pop || j == ifn; }
};

// The energy of a parameter vector: half its fast chi-square.
float chain_energy(FitState& st, int N_par, const float* par, int i_mode);

// The step scale the chains share: a(1), or the mean over the chains when
// every chain adapts its own.
float mean_step_scale(const ChainCall& c);

// Mean of n floats, summed in order.
float mean_of(const float* v, int n);

}  // namespace korvendal
