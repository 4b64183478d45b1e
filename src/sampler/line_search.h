// One-dimensional minimisers and the kinematic objectives.
#pragma once

#include "model/fit_state.h"

namespace korvendal {

using LineFunction = float (*)(FitState& st, float x);
void mnbrak(FitState& st, float& ax, float& bx, float& cx, float& fa, float& fb, float& fc, LineFunction func);
float golden(FitState& st, float ax, float bx, float cx, LineFunction func, float tol, float& xmin);
float fun_v0_chi2(FitState& st, float v0);
float fun_vd_chi2(FitState& st, float vd);

}  // namespace korvendal
