// The chi-square of a model computed from the synthesised spectrum: the
// reference that the fast chi-square is checked against, and the figures of
// the final model.
#pragma once

#include "model/fit_state.h"

namespace korvendal {

// sum_i ((f_syn(i) - f_obs(i)) wei_obs(i))^2 of the unbroadened model
// (calc_fsyn), in float, neither divided nor scaled.
float slowf_chi2(FitState& st, const float* x, const float* AV_base);

// The same for the model broadened to (v0, vd) (kcalc_fsyn).
float fk_chi2(FitState& st, const float* x, const float* AV_base, float v0, float vd);

// slowf_chi2 of a parameter vector (light fractions, AV, YAV; fn ignored).
float fpar_slowchi2(FitState& st, int N_par, const float* par);

// Mean |f_obs - f_syn| / f_obs over the pixels of positive weight, percent.
float f_adev(const FitState& st, const float* f_syn);

}  // namespace korvendal
