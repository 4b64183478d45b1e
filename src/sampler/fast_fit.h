// The fast fit's polish of a best point: the light fractions are not left
// where the chains stopped but solved exactly (least squares over the
// broadened, reddened base within the fractions' box and sum limits,
// core/bounded_least_squares.h), and the extinctions and kinematics are
// refined by one-dimensional searches in turn (AV, YAV, AV against YAV with
// their sum held, vd, v0), the fractions solved again at every trial point.
// With elements flagged for extra extinction the AV-YAV plane can hold more
// than one valley: the searches then run again from the best point of a
// coarse scan of YAV away from the first minimum's YAV (AV minimised at
// each value), and that start's minimum is kept when it ends more than 4
// lower in chi-square.
// The chains only have to find the basin of AV, YAV, v0 and vd; the polish
// ends at the exact minimum over the fractions at the values it returns
// (or, asked for, within a given chi-square of it: below).
//
// During the searches the fractions are solved over a working set: the
// elements that carry light at the last full solution and those nearest to
// entering it. Each search ends with a full solution over the whole base;
// when that puts light on an element outside the working set, the set is
// widened and the searches run again.
//
// Asked for (spread_dchi2 > 0), the polish then gives away up to
// spread_dchi2 of chi-square for the most spread fractions at its final
// point: among the fractions within the same limits whose chi-square is at
// most the exact minimum plus spread_dchi2, those of least
// sum_j w_j x_j^2, w_j growing as the fourth power of element j's mass per
// unit light. They are the minimum of chi2 + mu sum_j w_j x_j^2 (a ridge
// on the normal equations), mu found by bisection so that the chi-square
// lands just below the exact minimum plus spread_dchi2. At low S/N the
// exact minimum puts the light on a few elements and favours the old,
// metal-rich ones of high mass-to-light, which makes mass-weighted ages
// old; within one in chi-square of it the light moves off them as far as
// the noise allows. At high S/N that set is small and the fractions barely
// move.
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
  double spread_dchi2 = 0.0;  // chi-square the spread may give away; 0: the exact minimum
};

struct PolishReport {
  double chi2_start = 0.0;  // exact minimum over the fractions at the starting point
  double chi2_min = 0.0;    // the same at the point returned
  double chi2 = 0.0;        // chi-square of the fractions returned (chi2_min + at most spread_dchi2)
  double spread_mu = 0.0;   // the spread's ridge (0: the exact minimum)
  int spread_solutions = 0; // solutions of the spread's bisection
  int full_solutions = 0;   // solutions over the whole base
  int set_solutions = 0;    // solutions over the working set
  int n_light_min = 0;      // elements with light at the exact minimum at the end
  int n_light = 0;          // elements with light in the fractions returned
};

// Polishes `best` in place. Leaves f_base as it found it (unbroadened, or
// the once-broadened base of a fixed-kinematics fit).
PolishReport polish_best_point(FitState& st, const PolishLimits& limits, BestModel& best);

// The exact minimum over the light fractions (within their limits) of the chi-square of
// the base broadened to (v0, vd) with the extinctions (AV, YAV), with the
// fractions written to x (N_base entries). f_base is left as found.
double exact_fraction_minimum(FitState& st, float AV, float YAV, float v0, float vd, double* x);

}  // namespace korvendal
