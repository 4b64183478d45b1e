/*
 * Tests the non-negative least-squares solver, which works on normal equations instead of the
 * design matrix. from_design turns a small design and data vector into G, h and c0, and the
 * solver's chi-square is compared with an exhaustive search over the sets of free elements.
 * Hand-made cases add dependent elements and data that leave every fraction at 0.
 */
#include "model/nonnegative_fractions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace korvendal {
namespace {

// A least-squares problem A x ~ y in normal-equation form.
struct Problem {
  int n = 0;
  // Rows are kGramStride apart whatever n is, so element (j, m) is at j * kGramStride + m and only
  // the leading n by n block is filled.
  std::vector<double> G = std::vector<double>(static_cast<std::size_t>(kGramStride) * kGramStride, 0.0);
  std::vector<double> h = std::vector<double>(kGramStride, 0.0);
  double c0 = 0.0;
};

// Accumulates G = A'A, h = A'y and c0 = y'y, so that the chi-square is c0 - 2 h'x + x'Gx. A needs
// at least one row, since n is read from the first.
Problem from_design(const std::vector<std::vector<double>>& A, const std::vector<double>& y) {
  Problem p;
  p.n = static_cast<int>(A[0].size());
  for (std::size_t i = 0; i < A.size(); ++i) {
    p.c0 += y[i] * y[i];
    for (int j = 0; j < p.n; ++j) {
      p.h[j] += A[i][j] * y[i];
      for (int m = 0; m < p.n; ++m) p.G[j * kGramStride + m] += A[i][j] * A[i][m];
    }
  }
  return p;
}

// The minimum over x >= 0 by trying every set of free elements: the
// unconstrained minimum over the set (Gaussian elimination), kept when it
// is non-negative.
double brute_force_minimum(const Problem& p) {
  double best = std::numeric_limits<double>::infinity();
  // Mask 0 frees nothing and gives x = 0 with chi-square c0, so a finite minimum is always found.
  // The cost doubles with each element, which limits this to small n.
  for (int mask = 0; mask < (1 << p.n); ++mask) {
    std::vector<int> f;
    for (int j = 0; j < p.n; ++j)
      if (mask & (1 << j)) f.push_back(j);
    const int k = static_cast<int>(f.size());
    std::vector<double> M(k * (k + 1));
    for (int r = 0; r < k; ++r) {
      for (int c = 0; c < k; ++c) M[r * (k + 1) + c] = p.G[f[r] * kGramStride + f[c]];
      M[r * (k + 1) + k] = p.h[f[r]];
    }
    bool singular = false;
    for (int c = 0; c < k && !singular; ++c) {
      if (std::fabs(M[c * (k + 1) + c]) < 1e-12) { singular = true; break; }
      for (int r = c + 1; r < k; ++r) {
        const double q = M[r * (k + 1) + c] / M[c * (k + 1) + c];
        for (int cc = c; cc <= k; ++cc) M[r * (k + 1) + cc] -= q * M[c * (k + 1) + cc];
      }
    }
    // Skipping a dependent set loses nothing: the same non-negative minimum is reached on a
    // smaller independent set, which has its own mask.
    if (singular) continue;
    std::vector<double> z(k);
    for (int r = k - 1; r >= 0; --r) {
      double s = M[r * (k + 1) + k];
      for (int c = r + 1; c < k; ++c) s -= M[r * (k + 1) + c] * z[c];
      z[r] = s / M[r * (k + 1) + r];
    }
    std::vector<double> x(p.n, 0.0);
    bool feasible = true;
    for (int r = 0; r < k; ++r) {
      feasible = feasible && z[r] >= 0.0;
      x[f[r]] = z[r];
    }
    if (feasible) best = std::min(best, normal_equations_chi2(p.n, p.G.data(), p.h.data(), p.c0, x.data()));
  }
  return best;
}

TEST(NonnegativeLeastSquares, MatchesTheBestOfEveryFreeSetOnRandomProblems) {
  std::mt19937 rng(5);
  std::normal_distribution<double> gauss;
  BoundedLsWork work;
  for (int trial = 0; trial < 40; ++trial) {
    const int n = 2 + trial % 6;
    std::vector<std::vector<double>> A(15, std::vector<double>(n));
    std::vector<double> y(15);
    for (auto& row : A)
      for (double& a : row) a = gauss(rng);
    for (double& v : y) v = gauss(rng);
    const Problem p = from_design(A, y);
    // Starting from -1 makes an entry the solver failed to write fail the sign check below.
    std::vector<double> x(n, -1.0);
    const double chi2 = nonnegative_least_squares(n, p.G.data(), p.h.data(), p.c0, x.data(), work);
    EXPECT_NEAR(chi2, brute_force_minimum(p), 1e-9 * p.c0) << "trial " << trial;
    for (int j = 0; j < n; ++j) {
      EXPECT_GE(x[j], 0.0);
      // Optimality: no element held at 0 could lower the chi-square.
      if (x[j] == 0.0) {
        // Reads w as left by the solver for its final x: a clearly positive value would mean that
        // raising x[j] from 0 still lowers the chi-square.
        EXPECT_LE(work.w[j], 1e-9 * p.c0);
      }
    }
  }
}

TEST(NonnegativeLeastSquares, ExactFitsAndDependentElements) {
  BoundedLsWork work;
  // y = 0.5 a1 + 0.25 a2 with a third element a copy of the first: the
  // minimum is 0 and the copy adds nothing.
  const std::vector<std::vector<double>> A = {{1, 0, 1}, {0, 1, 0}, {1, 1, 1}, {2, -1, 2}};
  std::vector<double> y(4);
  for (int i = 0; i < 4; ++i) y[i] = 0.5 * A[i][0] + 0.25 * A[i][1];
  const Problem p = from_design(A, y);
  std::vector<double> x(3);
  const double chi2 = nonnegative_least_squares(3, p.G.data(), p.h.data(), p.c0, x.data(), work);
  EXPECT_NEAR(chi2, 0.0, 1e-12);
  // Columns 0 and 2 are identical, so only the sum of their fractions is determined; how the
  // solver divides it is left open.
  EXPECT_NEAR(x[0] + x[2], 0.5, 1e-12);
  EXPECT_NEAR(x[1], 0.25, 1e-12);

  // Data the elements can only move away from: every fraction 0.
  const Problem q = from_design({{1, 2}, {1, 1}}, {-1, -3});
  std::vector<double> x2(2, 7.0);
  EXPECT_DOUBLE_EQ(nonnegative_least_squares(2, q.G.data(), q.h.data(), q.c0, x2.data(), work), q.c0);
  EXPECT_EQ(x2[0], 0.0);
  EXPECT_EQ(x2[1], 0.0);
}

}  // namespace
}  // namespace korvendal
