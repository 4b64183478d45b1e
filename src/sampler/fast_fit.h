// The fast fit's polish of a best point: the light fractions are not left
// where the chains stopped but solved exactly (least squares over the
// broadened, reddened base within the fractions' box and sum limits,
// core/bounded_least_squares.h), and the extinctions and kinematics are
// refined by one-dimensional searches in turn (AV, YAV, AV against YAV with
// their sum held, vd, v0), the fractions solved again at every trial point.
// The chains only have to find the basin of AV, YAV, v0 and vd; the polish
// ends at the exact minimum over the fractions at the values it returns.
//
// During the searches the fractions are solved over a working set: the
// elements that carry light at the last full solution and those nearest to
// entering it. Each search ends with a full solution over the whole base;
// when that puts light on an element outside the working set, the set is
// widened and the searches run again.
#pragma once

#include "model/fit_state.h"
#include "sampler/fit_loop.h"

namespace korvendal {

// Limits of the polish's parameters (the configuration's) and whether the
// kinematics may move.
struct PolishLimits {
  float AV_low = 0.0f, AV_upp = 0.0f;
  float YAV_low = 0.0f, YAV_upp = 0.0f;
  KinematicLimits kinematics;
  bool kinematics_fixed = false;
};

struct PolishReport {
  double chi2_start = 0.0;  // exact minimum over the fractions at the starting point
  double chi2 = 0.0;        // the same at the point returned
  int full_solutions = 0;   // solutions over the whole base
  int set_solutions = 0;    // solutions over the working set
  int n_light = 0;          // elements with light at the end
};

// Polishes `best` in place. Leaves f_base as it found it (unbroadened, or
// the once-broadened base of a fixed-kinematics fit).
PolishReport polish_best_point(FitState& st, const PolishLimits& limits, BestModel& best);

// The exact minimum over the light fractions (within their limits) of the chi-square of
// the base broadened to (v0, vd) with the extinctions (AV, YAV), with the
// fractions written to x (N_base entries). f_base is left as found.
double exact_fraction_minimum(FitState& st, float AV, float YAV, float v0, float vd, double* x);

}  // namespace korvendal
