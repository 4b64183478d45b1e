#include "core/bounded_least_squares.h"

#include <algorithm>
#include <cmath>

namespace korvendal {

namespace {

constexpr int kAtLower = -1;
constexpr int kAtUpper = 1;
constexpr int kFree = 0;

// A free unknown whose column lies within this share (squared) of the span
// of the other free columns is held at its bound instead: its column adds
// nothing above rounding, and the factor would not be definite.
constexpr double kPivotShare = 1e-13;

struct Solver {
  const BoundedLsqProblem& p;
  BoundedLsqWorkspace& w;
  double* x;
  int n;
  int k = 0;         // free unknowns
  int sum_held = 0;  // -1 / +1: the sum is held at its lower / upper limit
  int sum_banned = 0;
  double tol = 0.0;    // multipliers above -tol count as non-negative
  double ridge = 0.0;  // added to the diagonal (see set_tolerance)

  double G0(int j, int m) const { return j <= m ? p.G[j + p.ldG * m] : p.G[m + p.ldG * j]; }
  double G(int j, int m) const { return j == m ? G0(j, j) + ridge : G0(j, m); }
  double& L(int a, int b) { return w.chol[a + Nb_max * b]; }

  void collect_free() {
    k = 0;
    for (int j = 0; j < n; ++j)
      if (w.state[j] == kFree) w.free_index[k++] = j;
  }

  // Cholesky factor of the free block; the position in the free list of the
  // first column that is not independent, or -1.
  int factor() {
    for (int b = 0; b < k; ++b) {
      const int jb = w.free_index[b];
      double d = G(jb, jb);
      for (int t = 0; t < b; ++t) d -= L(b, t) * L(b, t);
      if (!(d > kPivotShare * G(jb, jb)) || !(d > 0.0)) return b;
      const double r = std::sqrt(d);
      L(b, b) = r;
      for (int a = b + 1; a < k; ++a) {
        double s = G(w.free_index[a], jb);
        for (int t = 0; t < b; ++t) s -= L(a, t) * L(b, t);
        L(a, b) = s / r;
      }
    }
    return -1;
  }

  // v = (L L')^-1 v over the free block.
  void solve(double* v) {
    for (int a = 0; a < k; ++a) {
      double s = v[a];
      for (int t = 0; t < a; ++t) s -= L(a, t) * v[t];
      v[a] = s / L(a, a);
    }
    for (int a = k - 1; a >= 0; --a) {
      double s = v[a];
      for (int t = a + 1; t < k; ++t) s -= L(t, a) * v[t];
      v[a] = s / L(a, a);
    }
  }

  void gradient() {
    for (int j = 0; j < n; ++j) {
      double s = 0.0;
      for (int m = 0; m < n; ++m) s += G(j, m) * x[m];
      w.grad[j] = s - p.c[j];
    }
  }

  double sum_of_x() const {
    double s = 0.0;
    for (int j = 0; j < n; ++j) s += x[j];
    return s;
  }

  // Feasible start: every unknown at its lower bound, then, while the sum
  // is short of its lower limit, the unknowns of steepest descent raised in
  // turn (those with a column of any weight first); the last one raised is
  // free and the sum is held.
  void start() {
    for (int j = 0; j < n; ++j) {
      x[j] = p.lower[j];
      w.state[j] = kAtLower;
      w.banned[j] = 0;
    }
    double s = sum_of_x();
    if (s >= p.sum_lower) return;
    gradient();
    for (int j = 0; j < n; ++j) w.target[j] = 0.0;  // 1: already raised
    while (s < p.sum_lower) {
      int best = -1;
      for (int pass = 0; pass < 2 && best < 0; ++pass) {
        for (int j = 0; j < n; ++j) {
          if (w.target[j] != 0.0 || !(p.upper[j] > p.lower[j])) continue;
          if (pass == 0 && !(G(j, j) > 0.0)) continue;
          if (best < 0 || w.grad[j] < w.grad[best]) best = j;
        }
      }
      if (best < 0) return;  // cannot happen for a feasible problem
      w.target[best] = 1.0;
      const double room = p.upper[best] - p.lower[best];
      const double need = p.sum_lower - s;
      if (room <= need) {
        x[best] = p.upper[best];
        w.state[best] = kAtUpper;
        s += room;
      } else {
        x[best] = p.lower[best] + need;
        w.state[best] = kFree;
        sum_held = -1;
        return;
      }
    }
  }

  void set_tolerance() {
    double cmax = 0.0, gmax = 0.0, xmax = std::fabs(p.sum_upper);
    for (int j = 0; j < n; ++j) {
      cmax = std::max(cmax, std::fabs(p.c[j]));
      gmax = std::max(gmax, G(j, j));
      xmax = std::max({xmax, std::fabs(p.upper[j]), std::fabs(p.lower[j])});
    }
    tol = 1e-12 * n * (cmax + gmax * xmax);
    // A ridge far below rounding makes the problem strictly convex, so that
    // equal or dependent columns (an element given twice) and columns of no
    // weight leave every free block definite. It raises q at the solution
    // by at most 1e-12 gmax |x|^2, a part in 1e12 of the model's own
    // squared norm.
    ridge = 1e-12 * gmax;
  }

  BoundedLsqOutcome run() {
    BoundedLsqOutcome out;
    set_tolerance();
    start();
    const int max_iterations = 20 * n + 100;
    int last_released = -1;  // unknown released by the last multiplier test, n for the sum
    for (int it = 1; it <= max_iterations; ++it) {
      out.iterations = it;
      collect_free();
      if (k == 0) sum_held = 0;  // every unknown is held: the sum follows from them

      const int bad = factor();
      if (bad >= 0) {
        // The block was definite before the last release: the unknown
        // released makes it singular, so it is held again. With no release
        // (a start on a column of no weight) the failing one is held.
        const int j = last_released >= 0 && last_released < n && w.state[last_released] == kFree
                          ? last_released
                          : w.free_index[bad];
        w.state[j] = x[j] <= p.lower[j] ? kAtLower : kAtUpper;
        x[j] = w.state[j] == kAtLower ? p.lower[j] : p.upper[j];
        w.banned[j] = 1;
        last_released = -1;
        continue;
      }

      // The minimum with the held unknowns and, if held, the sum fixed.
      double held_sum = 0.0;
      for (int j = 0; j < n; ++j)
        if (w.state[j] != kFree) held_sum += x[j];
      for (int a = 0; a < k; ++a) {
        const int j = w.free_index[a];
        double s = p.c[j];
        for (int m = 0; m < n; ++m)
          if (w.state[m] != kFree) s -= G(j, m) * x[m];
        w.y[a] = s;
      }
      solve(w.y.data());
      double lambda = 0.0;
      if (sum_held != 0) {
        for (int a = 0; a < k; ++a) w.z[a] = 1.0;
        solve(w.z.data());
        double sy = 0.0, sz = 0.0;
        for (int a = 0; a < k; ++a) {
          sy += w.y[a];
          sz += w.z[a];
        }
        const double tau = (sum_held < 0 ? p.sum_lower : p.sum_upper) - held_sum;
        lambda = (sy - tau) / sz;
      }
      for (int a = 0; a < k; ++a) w.target[a] = sum_held != 0 ? w.y[a] - lambda * w.z[a] : w.y[a];

      // Longest feasible step toward it.
      double alpha = 1.0;
      int block = -1;  // free-list position, or k for the sum
      double ds = 0.0;
      for (int a = 0; a < k; ++a) {
        const int j = w.free_index[a];
        const double d = w.target[a] - x[j];
        ds += d;
        double t = 2.0;
        if (d < 0.0 && w.target[a] < p.lower[j]) t = (p.lower[j] - x[j]) / d;
        if (d > 0.0 && w.target[a] > p.upper[j]) t = (p.upper[j] - x[j]) / d;
        t = std::max(t, 0.0);
        if (t < alpha) {
          alpha = t;
          block = a;
        }
      }
      if (sum_held == 0) {
        const double s = sum_of_x();
        double t = 2.0;
        if (ds > 0.0 && s + ds > p.sum_upper) t = (p.sum_upper - s) / ds;
        if (ds < 0.0 && s + ds < p.sum_lower) t = (p.sum_lower - s) / ds;
        t = std::max(t, 0.0);
        if (t < alpha) {
          alpha = t;
          block = k;
        }
      }

      if (block >= 0) {
        const bool moved = alpha > 0.0;
        // A step of no length that stops at the constraint just released
        // would only undo the release: keep it and test the next one.
        if (!moved && ((block < k && w.free_index[block] == last_released) || (block == k && last_released == n))) {
          if (block == k) {
            sum_banned = 1;
          } else {
            const int j = w.free_index[block];
            w.banned[j] = 1;
            w.state[j] = x[j] <= p.lower[j] ? kAtLower : kAtUpper;
          }
          // The point has not moved; the hold that was released is restored.
          if (block == k) sum_held = x_sum_side();
          last_released = -1;
          continue;
        }
        for (int a = 0; a < k; ++a) {
          const int j = w.free_index[a];
          x[j] = std::clamp(x[j] + alpha * (w.target[a] - x[j]), p.lower[j], p.upper[j]);
        }
        if (block < k) {
          const int j = w.free_index[block];
          const bool to_lower = w.target[block] < x[j] || w.target[block] < p.lower[j];
          w.state[j] = to_lower ? kAtLower : kAtUpper;
          x[j] = to_lower ? p.lower[j] : p.upper[j];
        } else {
          sum_held = ds > 0.0 ? 1 : -1;
        }
        if (moved) {
          for (int j = 0; j < n; ++j) w.banned[j] = 0;
          sum_banned = 0;
        }
        last_released = -1;
        continue;
      }

      // At the minimum of the current hold: test the multipliers.
      for (int a = 0; a < k; ++a) {
        const int j = w.free_index[a];
        x[j] = std::clamp(w.target[a], p.lower[j], p.upper[j]);
      }
      gradient();
      double worst = -tol;
      int release = -1;
      for (int j = 0; j < n; ++j) {
        if (w.state[j] == kFree || w.banned[j] || !(p.upper[j] > p.lower[j])) continue;
        const double mu = w.state[j] == kAtLower ? w.grad[j] + lambda : -(w.grad[j] + lambda);
        if (mu < worst) {
          worst = mu;
          release = j;
        }
      }
      if (sum_held != 0 && !sum_banned) {
        const double mu = sum_held < 0 ? -lambda : lambda;
        if (mu < worst) {
          worst = mu;
          release = n;
        }
      }
      if (release < 0) {
        out.status = BoundedLsqStatus::kSolved;
        return finish(out);
      }
      if (release == n) {
        sum_held = 0;
      } else {
        w.state[release] = kFree;
      }
      last_released = release;
    }
    out.status = BoundedLsqStatus::kIterationLimit;
    return finish(out);
  }

  // Which limit the sum sits at (for restoring a hold), by distance.
  int x_sum_side() const {
    const double s = sum_of_x();
    return std::fabs(s - p.sum_lower) <= std::fabs(s - p.sum_upper) ? -1 : 1;
  }

  BoundedLsqOutcome& finish(BoundedLsqOutcome& out) {
    collect_free();
    out.n_free = k;
    out.sum_held = k > 0 ? sum_held : 0;
    double q = 0.0;
    for (int j = 0; j < n; ++j) {
      double s = 0.0;
      for (int m = 0; m < n; ++m) s += G0(j, m) * x[m];
      q += x[j] * (s - 2.0 * p.c[j]);
    }
    out.objective = q;
    return out;
  }
};

}  // namespace

BoundedLsqOutcome solve_bounded_lsq(const BoundedLsqProblem& p, BoundedLsqWorkspace& w, double* x) {
  BoundedLsqOutcome out;
  if (p.n < 1 || p.n > Nb_max || p.ldG < p.n || !p.G || !p.c || !p.lower || !p.upper) return out;
  bool finite = std::isfinite(p.sum_lower) && std::isfinite(p.sum_upper);
  double lo = 0.0, hi = 0.0;
  for (int j = 0; j < p.n; ++j) {
    finite = finite && std::isfinite(p.lower[j]) && std::isfinite(p.upper[j]) && std::isfinite(p.c[j]);
    lo += p.lower[j];
    hi += p.upper[j];
  }
  if (!finite) return out;
  for (int m = 0; m < p.n; ++m)
    for (int j = 0; j <= m; ++j)
      if (!std::isfinite(p.G[j + p.ldG * m])) return out;
  for (int j = 0; j < p.n; ++j)
    if (p.upper[j] < p.lower[j]) {
      out.status = BoundedLsqStatus::kInfeasible;
      return out;
    }
  if (p.sum_lower > p.sum_upper || lo > p.sum_upper || hi < p.sum_lower) {
    out.status = BoundedLsqStatus::kInfeasible;
    return out;
  }
  Solver s{p, w, x, p.n};
  return s.run();
}

}  // namespace korvendal
