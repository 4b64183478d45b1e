#include "model/nonnegative_fractions.h"

#include <algorithm>
#include <cmath>

namespace korvendal {

namespace {

// A pivot below this fraction of its diagonal entry marks an element that
// the free set already describes (to rounding): it is kept out.
constexpr double kDependentPivot = 1e-13;

// Cholesky factor of G over the free set, in the order of work.free_set;
// false when the last element's pivot shows it dependent on the others.
// The rows before the last are those of the previous factor when the free
// set only grew, but the factor is cheap next to the Gram matrix, so it is
// always formed afresh.
bool factor_free_set(int nf, const double* G, BoundedLsWork& work) {
  double* L = work.chol.data();
  const int* f = work.free_set.data();
  for (int r = 0; r < nf; ++r) {
    for (int c = 0; c <= r; ++c) {
      double s = G[f[r] * kGramStride + f[c]];
      for (int k = 0; k < c; ++k) s -= L[r * kGramStride + k] * L[c * kGramStride + k];
      if (c == r) {
        const double diag = G[f[r] * kGramStride + f[r]];
        if (!(s > kDependentPivot * diag)) return false;
        L[r * kGramStride + r] = std::sqrt(s);
      } else {
        L[r * kGramStride + c] = s / L[c * kGramStride + c];
      }
    }
  }
  return true;
}

// z = G_FF^-1 h_F from the factor.
void solve_free_set(int nf, const double* h, BoundedLsWork& work) {
  const double* L = work.chol.data();
  const int* f = work.free_set.data();
  double* y = work.rhs.data();
  for (int r = 0; r < nf; ++r) {
    double s = h[f[r]];
    for (int k = 0; k < r; ++k) s -= L[r * kGramStride + k] * y[k];
    y[r] = s / L[r * kGramStride + r];
  }
  for (int r = nf - 1; r >= 0; --r) {
    double s = y[r];
    for (int k = r + 1; k < nf; ++k) s -= L[k * kGramStride + r] * work.z[k];
    work.z[r] = s / L[r * kGramStride + r];
  }
}

void descent(int n, const double* G, const double* h, const double* x, double* w) {
  for (int j = 0; j < n; ++j) {
    double s = h[j];
    const double* row = G + static_cast<std::ptrdiff_t>(j) * kGramStride;
    for (int m = 0; m < n; ++m) s -= row[m] * x[m];
    w[j] = s;
  }
}

}  // namespace

double normal_equations_chi2(int n, const double* G, const double* h, double c0, const double* x) {
  double lin = 0.0;
  double quad = 0.0;
  for (int j = 0; j < n; ++j) {
    if (x[j] == 0.0) continue;
    lin += h[j] * x[j];
    const double* row = G + static_cast<std::ptrdiff_t>(j) * kGramStride;
    double s = 0.0;
    for (int m = 0; m < n; ++m) s += row[m] * x[m];
    quad += x[j] * s;
  }
  return std::max(0.0, c0 - 2.0 * lin + quad);
}

double nonnegative_least_squares(int n, const double* G, const double* h, double c0, double* x,
                                 BoundedLsWork& work) {
  std::fill(x, x + n, 0.0);
  std::fill(work.is_free.begin(), work.is_free.begin() + n, 0);
  std::fill(work.excluded.begin(), work.excluded.begin() + n, 0);
  double scale = 0.0;
  for (int j = 0; j < n; ++j) scale = std::max(scale, std::fabs(h[j]));
  const double tol = 1e-12 * std::max(scale, 1e-300);
  int nf = 0;
  double* w = work.w.data();
  // Each element enters at most a few times; the bound only guards against
  // cycling on rounding.
  for (int outer = 0; outer < 3 * n + 10; ++outer) {
    descent(n, G, h, x, w);
    int enter = -1;
    double best = tol;
    for (int j = 0; j < n; ++j) {
      if (!work.is_free[j] && !work.excluded[j] && w[j] > best) {
        best = w[j];
        enter = j;
      }
    }
    if (enter < 0) break;
    work.free_set[nf++] = enter;
    work.is_free[enter] = 1;
    if (!factor_free_set(nf, G, work)) {
      --nf;
      work.is_free[enter] = 0;
      work.excluded[enter] = 1;
      continue;
    }
    // Move toward the free set's minimum, dropping elements that reach 0.
    for (int inner = 0; inner <= n; ++inner) {
      solve_free_set(nf, h, work);
      bool positive = true;
      for (int r = 0; r < nf; ++r) positive = positive && work.z[r] > 0.0;
      if (positive) {
        for (int r = 0; r < nf; ++r) x[work.free_set[r]] = work.z[r];
        break;
      }
      double alpha = 1.0;
      int r_hit = -1;
      for (int r = 0; r < nf; ++r) {
        if (work.z[r] <= 0.0) {
          const double xr = x[work.free_set[r]];
          const double a = xr / (xr - work.z[r]);
          if (r_hit < 0 || a < alpha) {
            alpha = a;
            r_hit = r;
          }
        }
      }
      // The element that limits the step reaches 0 and leaves the free
      // set, with any other that rounding brought to 0.
      int kept = 0;
      for (int r = 0; r < nf; ++r) {
        const int j = work.free_set[r];
        x[j] = x[j] + alpha * (work.z[r] - x[j]);
        if (r != r_hit && x[j] > 0.0) {
          work.free_set[kept++] = j;
        } else {
          x[j] = 0.0;
          work.is_free[j] = 0;
        }
      }
      nf = kept;
      if (nf == 0 || !factor_free_set(nf, G, work)) break;
    }
  }
  descent(n, G, h, x, w);
  return normal_equations_chi2(n, G, h, c0, x);
}

}  // namespace korvendal
