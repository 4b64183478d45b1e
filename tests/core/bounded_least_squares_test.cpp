#include "core/bounded_least_squares.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace korvendal {
namespace {

// A least-squares problem |A x - b|^2 in the solver's form.
struct Problem {
  int n = 0;
  std::vector<double> G, c, lower, upper;
  double sum_lower = 0.0, sum_upper = 0.0;

  BoundedLsqProblem view() const {
    BoundedLsqProblem p;
    p.n = n;
    p.G = G.data();
    p.ldG = n;
    p.c = c.data();
    p.lower = lower.data();
    p.upper = upper.data();
    p.sum_lower = sum_lower;
    p.sum_upper = sum_upper;
    return p;
  }
  double q(const double* x) const {
    double s = 0.0;
    for (int j = 0; j < n; ++j) {
      double t = 0.0;
      for (int m = 0; m < n; ++m) t += G[j + n * m] * x[m];
      s += x[j] * (t - 2.0 * c[j]);
    }
    return s;
  }
};

// Columns like spectra: positive, smooth and strongly alike, so the
// problem is as ill-conditioned as a base of populations makes it.
Problem spectra_like(int n, int m, unsigned seed, double hi, double sum_lo, double sum_hi) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<double> A(static_cast<std::size_t>(m) * n), b(m, 0.0);
  for (int j = 0; j < n; ++j) {
    const double slope = u(gen) - 0.5, depth = u(gen), centre = u(gen);
    for (int i = 0; i < m; ++i) {
      const double t = double(i) / m;
      A[i + m * j] = 1.0 + slope * t - 0.3 * depth * std::exp(-std::pow((t - centre) * 20.0, 2));
    }
  }
  std::normal_distribution<double> noise(0.0, 0.01);
  for (int i = 0; i < m; ++i) b[i] = 0.6 * A[i] + 0.5 * A[i + m * (n / 2)] + noise(gen);
  Problem p;
  p.n = n;
  p.G.assign(static_cast<std::size_t>(n) * n, 0.0);
  p.c.assign(n, 0.0);
  for (int j = 0; j < n; ++j) {
    for (int k = 0; k < n; ++k)
      for (int i = 0; i < m; ++i) p.G[j + n * k] += A[i + m * j] * A[i + m * k];
    for (int i = 0; i < m; ++i) p.c[j] += A[i + m * j] * b[i];
  }
  p.lower.assign(n, 0.0);
  p.upper.assign(n, hi);
  p.sum_lower = sum_lo;
  p.sum_upper = sum_hi;
  return p;
}

// The exact minimum by trying every hold: each unknown at its lower bound,
// at its upper bound or free, and the sum free or at either limit; the
// equality-constrained minimum of each is solved by elimination and kept
// when feasible. Only for a handful of unknowns.
double brute_force_minimum(const Problem& p) {
  const int n = p.n;
  int combos = 1;
  for (int j = 0; j < n; ++j) combos *= 3;
  double best = INFINITY;
  for (int code = 0; code < combos; ++code) {
    for (int sum_mode = 0; sum_mode < 3; ++sum_mode) {
      std::vector<int> st(n), fr;
      std::vector<double> x(n, 0.0);
      int cc = code;
      for (int j = 0; j < n; ++j) {
        st[j] = cc % 3;
        cc /= 3;
        if (st[j] == 0) x[j] = p.lower[j];
        if (st[j] == 1) x[j] = p.upper[j];
        if (st[j] == 2) fr.push_back(j);
      }
      const int k = int(fr.size());
      const int dim = k + (sum_mode ? 1 : 0);
      if (dim == 0) {
        // nothing free
      } else {
        std::vector<double> M(static_cast<std::size_t>(dim) * (dim + 1), 0.0);
        auto at = [&](int r, int col) -> double& { return M[r * (dim + 1) + col]; };
        double held = 0.0;
        for (int j = 0; j < n; ++j)
          if (st[j] != 2) held += x[j];
        for (int a = 0; a < k; ++a) {
          for (int bb = 0; bb < k; ++bb) at(a, bb) = p.G[fr[a] + n * fr[bb]];
          double r = p.c[fr[a]];
          for (int j = 0; j < n; ++j)
            if (st[j] != 2) r -= p.G[fr[a] + n * j] * x[j];
          at(a, dim) = r;
          if (sum_mode) at(a, k) = 1.0;
        }
        if (sum_mode) {
          for (int bb = 0; bb < k; ++bb) at(k, bb) = 1.0;
          at(k, dim) = (sum_mode == 1 ? p.sum_lower : p.sum_upper) - held;
        }
        bool singular = false;
        for (int col = 0; col < dim && !singular; ++col) {
          int piv = col;
          for (int r = col + 1; r < dim; ++r)
            if (std::fabs(at(r, col)) > std::fabs(at(piv, col))) piv = r;
          if (std::fabs(at(piv, col)) < 1e-12) {
            singular = true;
            break;
          }
          for (int c2 = 0; c2 <= dim; ++c2) std::swap(at(col, c2), at(piv, c2));
          for (int r = 0; r < dim; ++r) {
            if (r == col) continue;
            const double f = at(r, col) / at(col, col);
            for (int c2 = col; c2 <= dim; ++c2) at(r, c2) -= f * at(col, c2);
          }
        }
        if (singular) continue;
        for (int a = 0; a < k; ++a) x[fr[a]] = at(a, dim) / at(a, a);
      }
      bool feasible = true;
      double s = 0.0;
      for (int j = 0; j < n; ++j) {
        feasible = feasible && x[j] >= p.lower[j] - 1e-12 && x[j] <= p.upper[j] + 1e-12;
        s += x[j];
      }
      feasible = feasible && s >= p.sum_lower - 1e-12 && s <= p.sum_upper + 1e-12;
      if (feasible) best = std::min(best, p.q(x.data()));
    }
  }
  return best;
}

struct Case {
  const char* what;
  double hi, sum_lo, sum_hi;
};

// Small problems against every hold: free sum, sum held at either limit,
// unknowns at their upper bound, a sum that forces a single unknown.
TEST(BoundedLeastSquares, SmallProblemsReachTheExactMinimum) {
  const Case cases[] = {
      {"sum free", 2.0, 0.0, 10.0},
      {"sum held at its lower limit", 2.0, 1.5, 3.0},
      {"sum held at its upper limit", 2.0, 0.0, 0.7},
      {"upper bounds held", 0.3, 0.0, 3.0},
      {"sum at the box's top", 0.25, 1.5, 1.5},
      {"equal sum limits", 2.0, 1.0, 1.0},
  };
  auto w = std::make_unique<BoundedLsqWorkspace>();
  for (const Case& cs : cases) {
    for (unsigned seed = 1; seed <= 12; ++seed) {
      const int n = 2 + int(seed % 5);
      Problem p = spectra_like(n, 40, seed, cs.hi, cs.sum_lo, std::max(cs.sum_hi, cs.sum_lo));
      if (cs.sum_lo > n * cs.hi) continue;
      std::vector<double> x(n);
      const BoundedLsqOutcome out = solve_bounded_lsq(p.view(), *w, x.data());
      ASSERT_EQ(out.status, BoundedLsqStatus::kSolved) << cs.what << " seed " << seed;
      const double ref = brute_force_minimum(p);
      EXPECT_NEAR(out.objective, ref, 1e-9 * (1.0 + std::fabs(ref))) << cs.what << " seed " << seed;
      double s = 0.0;
      for (int j = 0; j < n; ++j) {
        EXPECT_GE(x[j], p.lower[j]);
        EXPECT_LE(x[j], p.upper[j]);
        s += x[j];
      }
      EXPECT_GE(s, p.sum_lower - 1e-12) << cs.what;
      EXPECT_LE(s, p.sum_upper + 1e-12) << cs.what;
    }
  }
}

// The optimality conditions at the solution of a base-sized problem: free
// unknowns share one gradient (-lambda), held ones point outward, and the
// sum's multiplier has the sign of its hold. For a convex problem they make
// the point the global minimum.
TEST(BoundedLeastSquares, LargeIllConditionedProblemsMeetTheOptimalityConditions) {
  auto w = std::make_unique<BoundedLsqWorkspace>();
  const double limits[][2] = {{0.5, 1.5}, {1.2, 1.5}, {0.0, 0.9}};
  for (const auto& lim : limits) {
    for (const int n : {45, 156, 300}) {
      Problem p = spectra_like(n, 600, 7u + n, 1.5, lim[0], lim[1]);
      std::vector<double> x(n);
      const BoundedLsqOutcome out = solve_bounded_lsq(p.view(), *w, x.data());
      ASSERT_EQ(out.status, BoundedLsqStatus::kSolved) << n;
      std::vector<double> g(n);
      double gscale = 0.0, s = 0.0;
      for (int j = 0; j < n; ++j) {
        double t = 0.0;
        for (int m = 0; m < n; ++m) t += p.G[j + n * m] * x[m];
        g[j] = t - p.c[j];
        gscale = std::max(gscale, std::fabs(p.c[j]));
        s += x[j];
      }
      double lambda = 0.0;
      int nf = 0;
      for (int j = 0; j < n; ++j)
        if (x[j] > 0.0 && x[j] < 1.5) {
          lambda -= g[j];
          ++nf;
        }
      ASSERT_GT(nf, 0);
      lambda /= nf;
      const double tol = 1e-8 * gscale;
      if (out.sum_held == 0) {
        EXPECT_NEAR(lambda, 0.0, tol);
      } else if (out.sum_held < 0) {
        EXPECT_LE(lambda, tol);
      } else {
        EXPECT_GE(lambda, -tol);
      }
      for (int j = 0; j < n; ++j) {
        if (x[j] > 0.0 && x[j] < 1.5) {
          EXPECT_NEAR(g[j] + lambda, 0.0, tol) << j;
        } else if (x[j] == 0.0) {
          EXPECT_GE(g[j] + lambda, -tol) << j;
        }
      }
      EXPECT_GE(s, lim[0] - 1e-12);
      EXPECT_LE(s, lim[1] + 1e-12);
      // Light on few elements, as for real spectra.
      EXPECT_LT(out.n_free, 40);
    }
  }
}

// Equal and dependent columns (a base element given twice, an element of
// no weight) leave the block singular; the solver still ends at the minimum.
TEST(BoundedLeastSquares, DependentColumnsAndZeroColumns) {
  auto w = std::make_unique<BoundedLsqWorkspace>();
  Problem base = spectra_like(5, 40, 3u, 2.0, 0.0, 10.0);
  Problem p;
  p.n = 7;
  p.G.assign(49, 0.0);
  p.c.assign(7, 0.0);
  // Elements 0..4, element 5 a copy of element 2, element 6 all zero.
  auto src = [](int j) { return j == 5 ? 2 : j; };
  for (int j = 0; j < 6; ++j) {
    for (int m = 0; m < 6; ++m) p.G[j + 7 * m] = base.G[src(j) + 5 * src(m)];
    p.c[j] = base.c[src(j)];
  }
  p.lower.assign(7, 0.0);
  p.upper.assign(7, 2.0);
  for (const double sum_lo : {0.0, 1.6}) {
    p.sum_lower = sum_lo;
    p.sum_upper = 10.0;
    std::vector<double> x(7);
    const BoundedLsqOutcome out = solve_bounded_lsq(p.view(), *w, x.data());
    ASSERT_EQ(out.status, BoundedLsqStatus::kSolved);
    const double ref = brute_force_minimum(p);
    EXPECT_NEAR(out.objective, ref, 1e-9 * (1.0 + std::fabs(ref))) << sum_lo;
  }
}

TEST(BoundedLeastSquares, SameProblemSameBytesWhateverTheStartingContents) {
  auto w1 = std::make_unique<BoundedLsqWorkspace>();
  auto w2 = std::make_unique<BoundedLsqWorkspace>();
  Problem p = spectra_like(156, 500, 11u, 1.5, 0.5, 1.5);
  std::vector<double> x1(156, 0.0), x2(156, 123.0);
  std::memset(static_cast<void*>(w2.get()), 0xff, sizeof(BoundedLsqWorkspace));
  const BoundedLsqOutcome a = solve_bounded_lsq(p.view(), *w1, x1.data());
  const BoundedLsqOutcome b = solve_bounded_lsq(p.view(), *w2, x2.data());
  EXPECT_EQ(a.iterations, b.iterations);
  EXPECT_EQ(0, std::memcmp(x1.data(), x2.data(), 156 * sizeof(double)));
}

TEST(BoundedLeastSquares, InfeasibleLimitsAndBadInputAreReported) {
  auto w = std::make_unique<BoundedLsqWorkspace>();
  Problem p = spectra_like(4, 20, 5u, 0.2, 0.0, 1.0);
  std::vector<double> x(4, -7.0);
  p.sum_lower = 0.9;  // four unknowns of at most 0.2 cannot reach it
  EXPECT_EQ(solve_bounded_lsq(p.view(), *w, x.data()).status, BoundedLsqStatus::kInfeasible);
  EXPECT_EQ(x[0], -7.0);
  p.sum_lower = 0.5;
  p.sum_upper = 0.4;
  EXPECT_EQ(solve_bounded_lsq(p.view(), *w, x.data()).status, BoundedLsqStatus::kInfeasible);
  p.sum_upper = 1.0;
  p.c[2] = NAN;
  EXPECT_EQ(solve_bounded_lsq(p.view(), *w, x.data()).status, BoundedLsqStatus::kBadInput);
  p.c[2] = 0.0;
  p.n = Nb_max + 1;
  EXPECT_EQ(solve_bounded_lsq(p.view(), *w, x.data()).status, BoundedLsqStatus::kBadInput);
}

}  // namespace
}  // namespace korvendal
