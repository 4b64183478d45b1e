// Chi-square weights of the pixels of the synthesis grid.
#pragma once

#include "input/input_settings.h"
#include "model/fit_state.h"

namespace korvendal {

// wei_obs = f_mask / error of every fitted pixel (err_obs = error / f_mask),
// 0 (and err_obs = -99) for a pixel that is masked, flagged, at or below
// fobs_cut, or without a positive error. Sets Nl_eff and NOl_eff.
void compute_chi2_weights(FitState& st, const InputSettings& s);

// With wei_nsig_threshold > 0, caps every weight above mean + threshold x
// sigma of the positive weights at that limit (wei_limit), counting them in
// n_censored_weights. Fewer than two positive weights leave the limit not a
// number, so nothing is capped.
void censor_weights(FitState& st, const InputSettings& s);

}  // namespace korvendal
