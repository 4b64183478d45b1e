// Least squares over non-negative light fractions, given as the normal
// equations of the problem: the chi-square of fractions x is
//   chi2(x) = c0 - 2 h.x + x.G.x
// with G the Gram matrix of the weighted, reddened and broadened base
// elements (symmetric, positive semi-definite) and h their products with the
// weighted observed spectrum. The minimum over x >= 0 is found exactly (to
// rounding) by the active-set method of Lawson and Hanson: elements enter the
// free set one at a time by the largest descent, and the free set's
// unconstrained minimum, solved by Cholesky factors, is followed back to the
// boundary whenever it leaves the positive orthant. The result does not
// depend on a starting point, a seed or a step size.
#pragma once

#include <array>

#include "core/limits.h"

namespace korvendal {

// Row stride of the matrices handed to the solver.
inline constexpr int kGramStride = Nb_max;

// The solver's working storage, sized for the largest base.
struct BoundedLsWork {
  std::array<double, Nb_max * Nb_max> chol{};  // Cholesky factor of the free set, row by row
  std::array<double, Nb_max> z{};              // free set's unconstrained solution
  std::array<double, Nb_max> w{};              // h - G x: descent per element
  std::array<double, Nb_max> rhs{};
  std::array<int, Nb_max> free_set{};          // indices of the free elements, in entry order
  std::array<char, Nb_max> is_free{};
  std::array<char, Nb_max> excluded{};         // dependent on the free set: may not enter
};

// Minimises chi2 over x_j >= 0, j < n. G is read as G[j * kGramStride + m]
// (both triangles filled), h and x have n entries. Returns chi2 at the
// solution (evaluated from the normal equations, never below 0) and writes
// the descent h - G x of every element into work.w (at most a rounding
// above 0 at the minimum for every element held at 0).
double nonnegative_least_squares(int n, const double* G, const double* h, double c0, double* x,
                                 BoundedLsWork& work);

// chi2 of x from the normal equations.
double normal_equations_chi2(int n, const double* G, const double* h, double c0, const double* x);

}  // namespace korvendal
