// Keeping the fast chi-square honest: the length of its extinction series
// follows the extinctions of the best point, and before every sampler call
// it is compared with the exact chi-square and lengthened until the two agree.
#pragma once

#include "model/fit_state.h"

namespace korvendal {

// Terms of the extinction series for a best point with extinctions AV, YAV:
// 5 + 6 |AV| (or 5 + 6 |AV + YAV|, the extinction of the flagged elements,
// when YAV is in use and that is larger), cut to an integer, at most
// NRC_AV_Default. An extinction that is not a number gives NRC_AV_Default.
// This is only where a loop starts: the fast chi-square lengthens the series
// on its own where a step reaches beyond it (fast_chi2_coverage).
int extinction_series_length(float AV, float YAV, int N_YAV_components, int NRC_AV_Default);

// Compares the fast and the exact chi-square of the light fractions x at the
// extinctions of the best point (at least 0.3 mag, so that the series is
// tested where it matters). While they differ by more than 0.1 % it warns,
// adds a term to the series and rebuilds the fast terms, until they agree or
// the series has reached its cap. Writes the "RC-test" line when i_verbose > 0.
void check_fast_chi2(FitState& st, int i_loop, const float* x, float AV, float YAV, int i_verbose);

}  // namespace korvendal
