// Keeping every fast chi-square that steers a fit within the agreement the
// fit demands of it. The error of the extinction series grows with the
// extinction: a flagged element is dimmed by AV + YAV and the quadratic
// terms of a pair of them need twice that, so a series that suits the best
// point can be far too short a few steps away. Each evaluation is checked
// against an estimate of that error; where the series is too short it is
// lengthened (up to NRCAV_max terms), and where no length suffices it is
// expanded about the extinctions at hand instead of about 0 (a series about
// a nearby centre converges there as one about 0 does near 0); the exact
// chi-square is the last resort.
#pragma once

#include "model/fit_state.h"

namespace korvendal {

// Largest relative error accepted for a chi-square that decides a step:
// half of the 0.1 % that the fit loop's agreement test accepts, leaving room
// for what the estimate does not see.
inline constexpr double kSeriesTolerance = 0.0005;

// Fills fast_chi2_scratch.series_error from wei_obs, f_obs and the centred
// extinction curve beta; calc_rc_terms calls it once beta is set.
void profile_series_error(FitState& st);

// Estimated relative error of a chi-square chi2 computed with K terms for
// per-element extinctions within [A_lo, A_hi]: the first term the series
// leaves out (bounded on the side where the extinction dims the pixels) plus
// the rounding of the float powers of the extinctions, scaled from the size
// of the terms that cancel in chi2 to chi2 itself. Infinite for a chi2 that
// is not positive.
double series_error_estimate(FitState& st, int K, float A_lo, float A_hi, double chi2);

// The chi-square of (x, AV_base) that decides steps. Without elements with
// extra extinction it is veryfastf_chi2, unchanged. With them, veryfastf_chi2
// where the current series covers the extinctions (taken less its centre).
// Else, for a series about 0, it is lengthened to the shortest length up to
// NRCAV_max that covers them (the terms are rebuilt, NRC_AV grows) and
// evaluated again. Where that fails too, or the series is already centred
// elsewhere, the series is centred at these extinctions
// (centre_extinction_series, terms rebuilt with the same NRC_AV) and
// evaluated there. Should even that not be accurate enough, the exact
// chi-square is returned: the value of slowf_chi2 to the last bit, computed
// with one power of ten per pixel for each of the two extinctions (kept
// while they stay) instead of one per element. i_mode as for
// veryfastf_chi2; its cache describes AV_base afterwards in every case.
float covered_fast_chi2(FitState& st, const float* x, const float* AV_base, int i_mode);

}  // namespace korvendal
