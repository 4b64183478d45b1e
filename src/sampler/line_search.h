// One-dimensional minimisation: bracketing a minimum, then golden-section
// search inside the bracket, and the two chi-square objectives with which
// the fit loop refits the velocity shift and dispersion one at a time.
#pragma once

#include "model/fit_state.h"

namespace korvendal {

// An objective of one float. It receives the fit state so that it can read
// the data it compares against (the kinematic objectives below read
// goldensearch_aux and obs).
using LineFunction = float (*)(FitState& st, float x);

// From two distinct abscissae ax, bx, steps downhill (swapping them first if
// func rises from ax to bx) until it returns ax, bx, cx with bx between the
// other two, fb <= fa and fb < fc, and the three values of func.
// There is no limit on the number of steps. On a function that keeps
// falling or stays flat the steps grow geometrically; the search stops when
// the next trial abscissa would not be a finite number, and returns the last
// finite triple (still ordered, but not a bracket: fb >= fc). A function
// value that is not a number also ends the search.
void mnbrak(FitState& st, float& ax, float& bx, float& cx, float& fa, float& fb, float& fc,
            LineFunction func);

// Golden-section search inside the bracket (ax, bx, cx) until the bracket is
// narrower than tol times the magnitude of the inner points, or down to two
// adjacent floats (a bracket around 0 never meets the relative test).
// Returns the lower of the two inner values and its abscissa in xmin (on a
// tie, the point golden-section order calls x2: the one evaluated before the
// last).
float golden(FitState& st, float ax, float bx, float cx, LineFunction func, float tol, float& xmin);

}  // namespace korvendal
