// Least squares with bounds on every unknown and on their sum: the exact
// minimum of the convex quadratic
//
//     q(x) = x' G x - 2 c' x        (G symmetric, positive semidefinite)
//
// over  lower_j <= x_j <= upper_j  and  sum_lower <= sum_j x_j <= sum_upper.
//
// With G = A' A and c = A' b this is min |A x - b|^2 less the constant b' b:
// the chi-square of a linear model in the light fractions at fixed
// extinctions and kinematics.
//
// The solver is a primal active-set method in double precision (the
// bounded generalisation of the non-negative least-squares method: every
// iterate is feasible, each step solves the problem with the unknowns at
// their bounds held there and, when it is held, the sum held at its limit,
// by a Cholesky factor of the free block). It ends at a point that meets
// the optimality conditions within rounding, in a finite number of steps
// and without any random choice: the same problem gives the same bytes.
// A ridge of 1e-12 of the largest diagonal entry keeps every free block
// definite when columns are equal, dependent or empty; it moves q at the
// solution by far less than rounding moves a chi-square.
// Solutions of these problems hold few free unknowns (light on a handful of
// elements), so a step costs little.
//
// No allocation: the workspace is sized by Nb_max once and reused.
#pragma once

#include <array>

#include "core/limits.h"

namespace korvendal {

enum class BoundedLsqStatus {
  kSolved,          // the optimality conditions hold within rounding
  kIterationLimit,  // stopped after 20 n + 100 steps (cycling in degenerate problems); x is feasible
  kInfeasible,      // the limits admit no point (sum limits beyond the bounds); x untouched
  kBadInput,        // n outside 1..Nb_max, or a bound or limit not a number
};

struct BoundedLsqProblem {
  int n = 0;
  const double* G = nullptr;  // G(j, m) = G[j + ldG m]; only the upper triangle j <= m is read
  int ldG = 0;
  const double* c = nullptr;      // n entries
  const double* lower = nullptr;  // n entries
  const double* upper = nullptr;  // n entries, upper_j >= lower_j
  double sum_lower = 0.0;
  double sum_upper = 0.0;
};

struct BoundedLsqOutcome {
  BoundedLsqStatus status = BoundedLsqStatus::kBadInput;
  int iterations = 0;
  int n_free = 0;          // unknowns strictly between their bounds at the end
  int sum_held = 0;        // -1: the sum sits at sum_lower, +1: at sum_upper, 0: neither is held
  double objective = 0.0;  // q(x) at the solution
};

// Working storage of the solver, about 0.7 MB; keep one for the run.
struct BoundedLsqWorkspace {
  std::array<double, Nb_max * Nb_max> chol;  // Cholesky factor of the free block, column-major
  std::array<double, Nb_max> rhs{};
  std::array<double, Nb_max> y{};
  std::array<double, Nb_max> z{};
  std::array<double, Nb_max> target{};
  std::array<double, Nb_max> grad{};
  std::array<int, Nb_max> free_index{};
  std::array<int, Nb_max> state{};   // -1 at lower, +1 at upper, 0 free
  std::array<int, Nb_max> banned{};  // unknowns not to be released until the point moves
};

// Solves the problem into x (n entries). x is an output only: the solver
// starts from its own feasible point, so equal problems give equal answers
// whatever x held.
BoundedLsqOutcome solve_bounded_lsq(const BoundedLsqProblem& p, BoundedLsqWorkspace& w, double* x);

}  // namespace korvendal
