// Routines of other modules that the fit loop calls, declared here until
// their own headers are on this branch.
#pragma once

#include "model/chain_table.h"
#include "model/fit_state.h"

namespace korvendal {

void gausssmooth(FitState& st, int N_in, const float* l_in, const float* f_in, float v0, float vd,
                 int n_gauss, int N_out, const float* l_out, float* f_out);
void update_av_array(const FitState& st, int N, float AV, float YAV, float* AV_base);
void unpack_par2xavyavfn(int N_par, const float* par, float* x, float& AV, float& YAV, float& fn);
float sum_of_x(const float* x, int N);
void calc_fsyn(FitState& st, const float* x, const float* AV_base, float* f_syn);
void kcalc_fsyn(FitState& st, int N, const float* x, const float* AV_base, float v0, float vd,
                float* f_syn);
float slowf_chi2(FitState& st, const float* x, const float* AV_base);
float f_adev(const FitState& st, const float* f_syn);
void calc_rc_terms(FitState& st);
float veryfastf_chi2(FitState& st, const float* x, const float* AV_base, int i_mode);
float fpar_vfchi2(FitState& st, int N_par, const float* par, int i_mode);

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
