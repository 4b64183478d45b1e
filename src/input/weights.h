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

// Index of the first fitted pixel (positive weight) whose weight's square
// is not a normal float, and the number of such pixels in `count`; -1 when
// there is none. A chi-square term of such a pixel underflows to 0 (or
// overflows), so the fit could not weigh it by its data.
int first_weight_without_normal_square(const FitState& st, int& count);

}  // namespace korvendal
