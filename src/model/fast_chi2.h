// The chi-square evaluated from precomputed sums over pixels: for a fixed
// broadened base and fixed weights it is a quadratic form in the light
// fractions whose coefficients depend on the extinctions through a power
// series of NRC_AV terms around the mean of the extinction curve.
#pragma once

#include "model/fit_state.h"

namespace korvendal {

// Fills rapidchi2 from obs, base, red_term and NRC_AV. Caps NRC_AV at
// NRCAV_max (with a warning block and i_RC_Crash_FLAG) when it exceeds it.
// Must run again after any change of f_base, wei_obs, f_obs, red_term or
// NRC_AV.
void calc_rc_terms(FitState& st);

// Asks for the series of the next calc_rc_terms to be expanded about the
// extinction A_unflagged for the elements without extra extinction and
// A_flagged for those with it, instead of about 0: a series about
// extinctions near the chains converges where one about 0 would need far
// more terms than it has. Taken only while elements carry extra extinction
// (the series of a fit without them stays about 0); holds until the next
// galaxy.
void centre_extinction_series(FitState& st, float A_unflagged, float A_flagged);

// Whether a centre has been asked for this galaxy.
bool extinction_series_centred(const FitState& st);

// The extinctions as the terms now held see them: AV_base less each
// element's centre (in fast_chi2_scratch.AV_series), or AV_base itself for
// terms about 0.
const float* series_extinctions(FitState& st, const float* AV_base);

// The chi-square of (x, AV_base) from the terms. i_mode = 1 reuses the
// factors cached by the last full evaluation (any other i_mode) and is only
// valid when AV_base is identical to that evaluation's and no calc_rc_terms
// ran in between. A negative result means the series is too short: NRC_AV is
// raised, the terms rebuilt and the evaluation repeated, until the cap is
// reached, after which the negative value is returned.
float veryfastf_chi2(FitState& st, const float* x, const float* AV_base, int i_mode);

// The chi-square of a parameter vector (light fractions, AV, YAV; fn
// ignored) as the fit uses it: covered_fast_chi2, which is veryfastf_chi2
// unless elements with extra extinction reach beyond what the series covers.
float fpar_vfchi2(FitState& st, int N_par, const float* par, int i_mode);

}  // namespace korvendal
