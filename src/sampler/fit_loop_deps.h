// The sampler the fit loop calls, declared here until its own header is on
// this branch.
#pragma once

#include "model/chain_table.h"
#include "model/fit_state.h"

namespace korvendal {

void scubiducadevoce(FitState& st, int& idum, int N_par, int N_chains, int N_sim, int Nmax_steps,
                     float Temp, float R_Threshold, int i_verbose, int& IsBurnInOver,
                     ChainTable& chainpar, float* CEne_last, const float* eps, float& eff,
                     int& N_steps, float* Gpar_min, float& GE_min, ChainTable& cpar_min,
                     float* CEne_min, float* plast_min, float* plast_max, float* Gpar_ave);

}  // namespace korvendal
