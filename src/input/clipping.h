// Sigma clipping of the observed spectrum against the best model of the
// first fits: pixels whose residual is too large lose their weight for all
// later fits.
#pragma once

#include <string>

#include "model/fit_state.h"

namespace korvendal {

// clip_method_option (6 characters): "NSIGMA" (|d w| > threshold, each
// pixel in its own error), "RELRES" (|d w| > threshold x sigma of d w),
// "ABSRES" (|d| > threshold x sigma of d), "NOCLIP"; any other value is
// reported and replaced by "NOCLIP". Here d = f_syn - f_obs and w the
// pixel's weight; only pixels with w > 0 take part. A clipped pixel gets
// weight 0 and f_mask = -1. When fewer than 50 weighted pixels would
// remain, the weights are restored, Nl_eff = NOl_eff, Ntot_cliped = 0 and
// i_Clip_Bug_FLAG = 1 (otherwise the flag is left alone).
void clip_spectrum(FitState& st, std::string& clip_method_option, const float* f_syn,
                   float sig_clip_threshold, float* f_mask, int NOl_eff, int& Nl_eff, int& Ntot_cliped,
                   int& i_Clip_Bug_FLAG);

}  // namespace korvendal
