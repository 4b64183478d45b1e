// Gaussian line-of-sight velocity broadening.
#pragma once

#include "model/fit_state.h"

namespace korvendal {

void gausssmooth(FitState& st, int N_in, const float* l_in, const float* f_in, float v0, float vd, int n_gauss,
                 int N_out, const float* l_out, float* f_out);

}  // namespace korvendal
