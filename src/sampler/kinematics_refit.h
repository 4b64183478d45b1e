// Refitting the velocity shift and dispersion after a loop's chains, one at a
// time by a one-dimensional search, the light fractions and extinctions held
// at the best point.
#pragma once

#include "sampler/fit_loop.h"

namespace korvendal {

// Searches the dispersion, then the shift (with the dispersion just found),
// over the unbroadened best model in goldensearch_aux.f_golden, starting from
// v0_golden and vd_golden. A value is taken only when it lowers the
// chi-square and lies within the limits; a dispersion found at a negative
// abscissa counts by its magnitude (the kernel uses |vd|). Updates v0_golden
// and vd_golden and returns the chi-square of the kinematics kept.
float refit_kinematics(FitState& st, const KinematicLimits& limits);

}  // namespace korvendal
