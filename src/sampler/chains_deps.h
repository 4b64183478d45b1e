// Temporary declarations of the routines the chains call, until their own
// headers are on this branch. Delete once they land.
#pragma once

#include "model/chain_table.h"
#include "model/chi2.h"
#include "model/fast_chi2.h"
#include "model/fit_state.h"

namespace korvendal {

float ran2(int& idum);
float gasdev(int& idum);
void calc_gr_r(int N_steps, int N_chains, int N_par_GR, const ChainTable& cpar_ave, const ChainTable& cpar_var,
               float R_Threshold, float* R_j, float& R_mean, int& IsConvergedSoft, int& IsConvergedHard);
void avevar(const float* data, int n, float& ave, float& var);
void savestep(FitState& st, int step, int i_chain, int N_par, const float* par, float E);

}  // namespace korvendal
