// The best light fractions at fixed extinctions and kinematics.
//
// On the base as f_base holds it (broadened to the kinematics of the fit),
// with the weights and extinction terms of the fit state, the exact
// chi-square of the model (the sum of squares of the synthesised spectrum,
// not the series of the fast chi-square) is a convex quadratic in the light
// fractions. best_fractions finds its true minimum over the fractions' box
// (par_low .. par_upp of each element) and their sum's limits (those of fn)
// with the bounded least-squares solver (core/bounded_least_squares.h), in
// double precision: deterministic, no allocation (the storage is the state's
// BestFractionsScratch).
//
// The chi-square of a model here is the one the chains minimise, in double:
// sum_i (w_i (sum_j x_j B_ji 10^(r_i A_j) - F_i))^2 with the powers of ten
// as the exact model forms them (float), so that the chi-square of any
// vector, the fit's included, is at least the minimum to rounding.
#pragma once

#include "core/bounded_least_squares.h"
#include "model/fit_state.h"

namespace korvendal {

struct BestFractions {
  BoundedLsqStatus status = BoundedLsqStatus::kBadInput;
  int iterations = 0;
  int n_free = 0;      // elements holding light strictly inside their box
  int sum_held = 0;    // -1 / +1: the sum of the fractions sits at fn_low / fn_upp
  double chi2 = 0.0;   // exact chi-square at x
  const double* x = nullptr;  // N_base fractions, in the scratch: valid until the next call
  // Working-set solve only: per element, the chi-square's slope (half of it)
  // along that element's fraction less the sum's multiplier: zero for the
  // elements holding light, at least -tolerance for those at a bound, and
  // the smallest ones at zero light are the nearest to entering. N_base
  // entries, valid until the next call; null from the whole-base solve.
  const double* reduced_gradient = nullptr;
  int rounds = 0;  // working-set solves (0 when the whole base was solved at once)
};

// Minimum over the fractions for the per-element extinctions AV_base
// (update_av_array). kBadInput when the elements carry more than four
// distinct extinctions or the state holds no pixel or element.
BestFractions best_fractions(FitState& st, const float* AV_base);

// The same for AV and YAV.
BestFractions best_fractions(FitState& st, float AV, float YAV);

// The same minimum, to rounding, by a working set: the normal equations
// are formed for the elements of `start` (for example those with light in a
// nearby solution, and a few nearest to entering) and those with a lower
// bound above zero only, the problem over them is solved, and the
// optimality conditions are then checked over the whole base with one pass
// of the gradient (N_base x pixels); elements that would lower the
// chi-square are added and the set is solved again until none is left.
// Costs (set size)^2 / 2 + a few N_base per pixel and round instead of
// N_base^2 / 2. Falls back to the whole-base solve when the set's problem
// cannot be solved or settled (infeasible over the set, the sum held
// with no free element, too many rounds), so the answer is always the
// exact minimum. Entries of `start` outside 0..N_base-1 are ignored.
BestFractions best_fractions_working_set(FitState& st, const float* AV_base, const int* start, int n_start);

// Exact chi-square, in the same terms, of the fractions x (float, |x| as the
// model takes it) at the extinctions AV_base.
double exact_fractions_chi2(FitState& st, const float* x, const float* AV_base);

}  // namespace korvendal
