// Routines of other modules that the fit loop calls, declared here until
// their own headers are on this branch.
#pragma once

#include "model/broadening.h"
#include "model/chain_table.h"
#include "model/chi2.h"
#include "model/fast_chi2.h"
#include "model/fit_state.h"
#include "model/synthesis.h"

namespace korvendal {

using LineFunction = float (*)(FitState& st, float x);
void mnbrak(FitState& st, float& ax, float& bx, float& cx, float& fa, float& fb, float& fc,
            LineFunction func);
float golden(FitState& st, float ax, float bx, float cx, LineFunction func, float tol, float& xmin);
float fun_v0_chi2(FitState& st, float v0);
float fun_vd_chi2(FitState& st, float vd);

void scubiducadevoce(FitState& st, int& idum, int N_par, int N_chains, int N_sim, int Nmax_steps,
                     float Temp, float R_Threshold, int i_verbose, int& IsBurnInOver,
                     ChainTable& chainpar, float* CEne_last, const float* eps, float& eff,
                     int& N_steps, float* Gpar_min, float& GE_min, ChainTable& cpar_min,
                     float* CEne_min, float* plast_min, float* plast_max, float* Gpar_ave);

}  // namespace korvendal
