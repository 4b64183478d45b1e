// Gaussian line-of-sight velocity broadening of a spectrum.
#pragma once

#include "model/fit_state.h"

namespace korvendal {

// Broadens and shifts (l_in, f_in) by a Gaussian velocity distribution of
// mean v0 and dispersion |vd| (km/s) sampled at n_gauss points over +-6
// dispersions, and writes the result at the wavelengths l_out into f_out.
// l_in must be increasing and equally spaced (the step is taken from its
// first two points); outside l_in the end values are repeated. The kernel
// weights are a Riemann sum and are not renormalised. f_out must not overlap
// f_in or l_out. Stops the run when n_gauss <= 4.
void gausssmooth(FitState& st, int N_in, const float* l_in, const float* f_in, float v0, float vd,
                 int n_gauss, int N_out, const float* l_out, float* f_out);

}  // namespace korvendal
