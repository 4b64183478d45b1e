// Chi-square of a model computed from the synthesised spectrum.
#pragma once

#include "model/fit_state.h"

namespace korvendal {

float slowf_chi2(FitState& st, const float* x, const float* AV_base);
float fk_chi2(FitState& st, const float* x, const float* AV_base, float v0, float vd);
float fpar_slowchi2(FitState& st, int N_par, const float* par);
float f_adev(const FitState& st, const float* f_syn);

}  // namespace korvendal
