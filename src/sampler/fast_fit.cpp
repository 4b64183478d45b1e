#include "sampler/fast_fit.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "core/bounded_least_squares.h"
#include "core/float_bits.h"
#include "model/broadening.h"
#include "sampler/fast_fit_scratch.h"
#include "sampler/sampler_scratch.h"

namespace korvendal {

namespace {

// Search settings: first step, tolerance (absolute) of each parameter.
constexpr double kAVStep = 0.03, kAVTol = 1e-4;          // mag
constexpr double kKinStep = 8.0, kKinTol = 0.01;         // km/s
constexpr int kLineEvaluations = 30;                     // per one-dimensional search
constexpr int kSearchCycles = 6;                         // passes over the parameters
constexpr double kCycleGain = 0.005;                     // chi-square a pass must gain to go on
constexpr int kSearchRounds = 3;                         // widenings of the working set
constexpr int kSetExtra = 10;                            // elements beyond those with light
constexpr int kSetMin = 16;
constexpr int kPolishBlock = kPolishRowBlock;
// A move of YAV (alone or against AV) is taken only when it gains more than
// this in chi-square (the one-sigma change of one parameter). Along the
// AV-YAV valley of the flagged elements a smaller gain is what the noise
// gives: following it to the noise's minimum moved extinction from AV onto
// YAV at low S/N (known-answer mocks, 42 and 156 elements, S/N 5 to 20),
// so there the chains' YAV is kept.
constexpr double kYAVMoveGain = 1.0;

// A fixed-kinematics fit holds its base broadened once and for all in
// f_obase; the kinematics are then not searched either.
bool base_broadened_once(const FitState& st) { return st.IsThisAnFXKFit == 1; }

bool fixed_kinematics(const FitState& st, const PolishLimits& lim) {
  return lim.kinematics_fixed || base_broadened_once(st);
}

// Broadens the first n elements of f_obase (those of the list `element`
// when one is given) to (v0, vd) into out, on the fit grid.
void broaden_elements(FitState& st, int n, const int* element, float v0, float vd, SpectraOut out) {
  const int Nl = st.obs.Nl_obs;
  const float* l = st.obs.l_obs.data();
  gausssmooth_many(st, Nl, l, n, from_base_table(st.obase.f_obase.data(), element), v0, vd, st.n_gauss, Nl, l,
                   out);
}

// Extinction factors of the last (AV, AV + YAV) the normal equations were
// built for: the kinematic searches build them many times at one AV.
struct ExtinctionKey {
  bool valid = false;
  float AV = 0.0f, AV_flagged = 0.0f;
};

// 10^(red_term AV) and 10^(red_term (AV + YAV)) of every weighted pixel into
// w.ext_plain and w.ext_flagged, unless they hold those of `key` already.
void extinction_factors(const FitState& st, FastFitScratch& w, ExtinctionKey& key, float AV, float AV_flagged) {
  if (key.valid && same_bits(key.AV, AV) && same_bits(key.AV_flagged, AV_flagged)) return;
  for (int i = 0; i < st.obs.Nl_obs; ++i) {
    if (st.obs.wei_obs[i] == 0.0f) continue;
    const float r = st.red_factor.red_term[i];
    w.ext_plain[i] = std::pow(10.0f, r * AV);
    w.ext_flagged[i] = std::pow(10.0f, r * AV_flagged);
  }
  key.valid = true;
  key.AV = AV;
  key.AV_flagged = AV_flagged;
}

// The normal equations of n elements whose broadened spectrum at pixel i
// is column(k, i), reddened by AV (AV + YAV for flagged elements), into
// w.gram (both triangles), w.h and c0.
template <class Column>
double build_normal_equations(FitState& st, FastFitScratch& w, ExtinctionKey& key, int n, const int* element,
                              float AV, float YAV, Column column) {
  double* G = w.gram.data();
  double* h = w.h.data();
  double* row = w.row.data();
  for (int k = 0; k < n; ++k) {
    h[k] = 0.0;
    std::fill(G + static_cast<std::ptrdiff_t>(k) * Nb_max, G + static_cast<std::ptrdiff_t>(k) * Nb_max + k + 1,
              0.0);
  }
  const float AV_flagged = AV + YAV;
  extinction_factors(st, w, key, AV, AV_flagged);
  double c0 = 0.0;
  // Pixels are taken kPolishBlock at a time so that G is swept once per
  // block; each entry still adds its pixels one by one in pixel order.
  double y[kPolishBlock];
  int i = 0;
  while (i < st.obs.Nl_obs) {
    int nb = 0;
    for (; i < st.obs.Nl_obs && nb < kPolishBlock; ++i) {
      const float wi = st.obs.wei_obs[i];
      if (wi == 0.0f) continue;
      const float p_plain = w.ext_plain[i];
      const float p_flagged = w.ext_flagged[i];
      const double wd = wi;
      double* row_k = row + static_cast<std::ptrdiff_t>(nb) * Nb_max;
      for (int k = 0; k < n; ++k) {
        const float p = st.yav_stuff.YAV_flag[element[k]] == 1 ? p_flagged : p_plain;
        row_k[k] = wd * static_cast<double>(column(k, i) * p);
      }
      y[nb] = wd * static_cast<double>(st.obs.f_obs[i]);
      c0 += y[nb] * y[nb];
      ++nb;
    }
    for (int k = 0; k < n; ++k) {
      double* Gk = G + static_cast<std::ptrdiff_t>(k) * Nb_max;
      for (int b = 0; b < nb; ++b) {
        const double* rb = row + static_cast<std::ptrdiff_t>(b) * Nb_max;
        const double rk = rb[k];
        h[k] += rk * y[b];
        for (int m = 0; m <= k; ++m) Gk[m] += rk * rb[m];
      }
    }
  }
  for (int k = 0; k < n; ++k)
    for (int m = 0; m < k; ++m) G[static_cast<std::ptrdiff_t>(m) * Nb_max + k] = G[static_cast<std::ptrdiff_t>(k) * Nb_max + m];
  return c0;
}

// The minimum over n fractions of the quadratic of the normal equations in
// w (bounds 0 to fn_upp each, their sum within fn_low to fn_upp, the fit's
// limits), into x.
void solve_bounded(const FitState& st, FastFitScratch& w, int n, double* x) {
  const int N_base = st.base.N_base;
  const double fn_low = st.parlimits.par_low[N_base + 2];
  const double fn_upp = st.parlimits.par_upp[N_base + 2];
  for (int j = 0; j < n; ++j) {
    w.lower[j] = 0.0;
    w.upper[j] = fn_upp;
  }
  BoundedLsqProblem p;
  p.n = n;
  p.G = w.gram.data();
  p.ldG = Nb_max;
  p.c = w.h.data();
  p.lower = w.lower.data();
  p.upper = w.upper.data();
  p.sum_lower = fn_low;
  p.sum_upper = fn_upp;
  BoundedLsqOutcome out = solve_bounded_lsq(p, w.solver, x);
  if (out.status == BoundedLsqStatus::kInfeasible || out.status == BoundedLsqStatus::kBadInput) {
    // Limits no fractions can meet: the fractions alone, non-negative.
    p.sum_lower = 0.0;
    p.sum_upper = static_cast<double>(n) * fn_upp;
    out = solve_bounded_lsq(p, w.solver, x);
  }
  if (out.status == BoundedLsqStatus::kInfeasible || out.status == BoundedLsqStatus::kBadInput)
    std::fill(x, x + n, 0.0);
}

// The chi-square c0 - 2 h.x + x.G x of n fractions x at the normal
// equations in w; with `descent`, h - G x of every element into it.
double quadratic_chi2(const FastFitScratch& w, int n, double c0, const double* x, double* descent) {
  double quad = 0.0, lin = 0.0;
  for (int j = 0; j < n; ++j) {
    const double* row = w.gram.data() + static_cast<std::ptrdiff_t>(j) * Nb_max;
    double s = 0.0;
    for (int m = 0; m < n; ++m) s += row[m] * x[m];
    if (descent) descent[j] = w.h[j] - s;
    quad += x[j] * s;
    lin += w.h[j] * x[j];
  }
  return std::max(0.0, c0 - 2.0 * lin + quad);
}

// The exact minimum over n fractions of the normal equations in w, into x;
// the descent h - G x of every element into w.descent.
double solve_fractions(const FitState& st, FastFitScratch& w, int n, double c0, double* x) {
  solve_bounded(st, w, n, x);
  return quadratic_chi2(w, n, c0, x, w.descent.data());
}

struct Point {
  float AV = 0.0f, YAV = 0.0f, v0 = 0.0f, vd = 0.0f;
};

struct Polish {
  Polish(FitState& state, FastFitScratch& scratch, const PolishLimits& limits) : st(state), w(scratch), lim(limits) {}
  FitState& st;
  FastFitScratch& w;
  const PolishLimits& lim;
  PolishReport report;
  int N = 0;
  int n_set = 0;
  bool set_valid = false;  // set_broadened holds the set at (set_v0, set_vd)
  float set_v0 = 0.0f, set_vd = 0.0f;
  int n_light = 0;
  double c0 = 0.0;  // weighted sum of the squared data at the last full solution
  Point last{};     // the point of the last full solution
  ExtinctionKey extinction;  // of w.ext_plain, w.ext_flagged
};

// The whole base at p: fractions into w.x, descent into w.solver.w.
double full_solution(Polish& P, const Point& p) {
  FitState& st = P.st;
  FastFitScratch& w = P.w;
  const int N = P.N;
  std::iota(w.order.begin(), w.order.begin() + N, 0);
  double c0 = 0.0;
  if (base_broadened_once(st)) {
    // f_obase holds the base broadened once and for all.
    c0 = build_normal_equations(st, w, P.extinction, N, w.order.data(), p.AV, p.YAV,
                                [&](int k, int i) { return st.obase.f_obase[base_index(k, i)]; });
  } else {
    // Broadened into f_base, which is restored after.
    broaden_elements(st, N, nullptr, p.v0, p.vd, into_base_table(st.base.f_base.data()));
    c0 = build_normal_equations(st, w, P.extinction, N, w.order.data(), p.AV, p.YAV,
                                [&](int k, int i) { return st.base.f_base[base_index(k, i)]; });
    std::copy(st.obase.f_obase.begin(), st.obase.f_obase.begin() + static_cast<std::ptrdiff_t>(Nb_max) * st.obs.Nl_obs,
              st.base.f_base.begin());
  }
  const double chi2 = solve_fractions(st, w, N, c0, w.x.data());
  P.c0 = c0;
  P.last = p;
  ++P.report.full_solutions;
  P.n_light = 0;
  for (int j = 0; j < N; ++j) P.n_light += w.x[j] > 0.0 ? 1 : 0;
  return chi2;
}

// Working set from the last full solution: the elements with light, then
// those whose descent is nearest to making them enter.
void choose_set(Polish& P) {
  FastFitScratch& w = P.w;
  const int N = P.N;
  std::iota(w.order.begin(), w.order.begin() + N, 0);
  const double* x = w.x.data();
  const double* d = w.descent.data();
  std::stable_sort(w.order.begin(), w.order.begin() + N, [&](int a, int b) {
    const bool la = x[a] > 0.0, lb = x[b] > 0.0;
    if (la != lb) return la;
    return d[a] > d[b];
  });
  P.n_set = std::min({N, kPolishSetMax, std::max(P.n_light + kSetExtra, kSetMin)});
  std::copy(w.order.begin(), w.order.begin() + P.n_set, w.set.begin());
  std::sort(w.set.begin(), w.set.begin() + P.n_set);
  P.set_valid = false;
}

bool light_within_set(const Polish& P) {
  for (int j = 0; j < P.N; ++j) {
    if (!(P.w.x[j] > 0.0)) continue;
    if (!std::binary_search(P.w.set.begin(), P.w.set.begin() + P.n_set, j)) return false;
  }
  return true;
}

// The working set's minimum at p.
double set_solution(Polish& P, const Point& p) {
  FitState& st = P.st;
  FastFitScratch& w = P.w;
  const bool fixed = base_broadened_once(st);
  if (!P.set_valid || (!fixed && (p.v0 != P.set_v0 || p.vd != P.set_vd))) {
    if (fixed) {
      for (int k = 0; k < P.n_set; ++k) {
        float* out = w.set_broadened.data() + static_cast<std::ptrdiff_t>(k) * Nl_max;
        for (int i = 0; i < st.obs.Nl_obs; ++i) out[i] = st.obase.f_obase[base_index(w.set[k], i)];
      }
    } else {
      broaden_elements(st, P.n_set, w.set.data(), p.v0, p.vd, into_columns(w.set_broadened.data(), Nl_max));
    }
    P.set_valid = true;
    P.set_v0 = p.v0;
    P.set_vd = p.vd;
  }
  const float* cols = w.set_broadened.data();
  const double c0 = build_normal_equations(st, w, P.extinction, P.n_set, w.set.data(), p.AV, p.YAV, [&](int k, int i) {
    return cols[static_cast<std::ptrdiff_t>(k) * Nl_max + i];
  });
  ++P.report.set_solutions;
  return solve_fractions(st, w, P.n_set, c0, w.set_x.data());
}

// One-dimensional minimisation of f over [lo, hi] from t0 (value f0):
// a bracket grown from steps of `step`, then Brent's parabolic and golden
// steps to `tol`. Returns the best abscissa found; f_best its value.
template <class F>
double line_minimum(F f, double t0, double f0, double step, double lo, double hi, double tol, double& f_best) {
  int evals = 0;
  auto eval = [&](double t) {
    ++evals;
    return f(t);
  };
  double a = std::max(lo, t0 - step), c = std::min(hi, t0 + step);
  double x = t0, fx = f0;
  double fa = a < x ? eval(a) : fx;
  double fc = c > x ? eval(c) : fx;
  // Walk downhill until the middle point is lowest or a limit is met.
  for (int grow = 0; grow < 12 && (fa < fx || fc < fx); ++grow) {
    if (fa < fx && fa <= fc) {
      c = x; fc = fx; x = a; fx = fa;
      if (a <= lo) break;
      step *= 2.0;
      a = std::max(lo, x - step);
      fa = eval(a);
    } else {
      a = x; fa = fx; x = c; fx = fc;
      if (c >= hi) break;
      step *= 2.0;
      c = std::min(hi, x + step);
      fc = eval(c);
    }
  }
  // Brent's method on [a, c] about x.
  constexpr double kGolden = 0.3819660112501051;
  double v = x, wv = x, fv = fx, fw = fx, d = 0.0, e = 0.0;
  while (evals < kLineEvaluations) {
    const double m = 0.5 * (a + c);
    const double tol2 = 2.0 * tol;
    if (std::fabs(x - m) <= tol2 - 0.5 * (c - a)) break;
    bool golden = true;
    if (std::fabs(e) > tol) {
      const double r = (x - wv) * (fx - fv);
      double q = (x - v) * (fx - fw);
      double p = (x - v) * q - (x - wv) * r;
      q = 2.0 * (q - r);
      if (q > 0.0) p = -p; else q = -q;
      if (std::fabs(p) < std::fabs(0.5 * q * e) && p > q * (a - x) && p < q * (c - x)) {
        e = d;
        d = p / q;
        const double u = x + d;
        if (u - a < tol2 || c - u < tol2) d = x < m ? tol : -tol;
        golden = false;
      }
    }
    if (golden) {
      e = x < m ? c - x : a - x;
      d = kGolden * e;
    }
    const double u = x + (std::fabs(d) >= tol ? d : (d > 0.0 ? tol : -tol));
    const double fu = eval(u);
    if (fu <= fx) {
      if (u < x) c = x; else a = x;
      v = wv; fv = fw; wv = x; fw = fx; x = u; fx = fu;
    } else {
      if (u < x) a = u; else c = u;
      if (fu <= fw || wv == x) {
        v = wv; fv = fw; wv = u; fw = fu;
      } else if (fu <= fv || v == x || v == wv) {
        v = u; fv = fu;
      }
    }
  }
  f_best = fx;
  return x;
}

// With flagged elements the chi-square over (AV, YAV) can hold more than
// one valley, and the searches below are local. After the searches from
// the chains' point, YAV is tried at kDustScanPoints values across its
// range, AV minimised at each, and the best of them away from the first
// minimum's YAV is taken as a second start: brought to the minimum over
// (AV, YAV) of its valley (a scan point on a valley's side understates its
// depth), then searched in full as the first (extinctions and kinematics),
// and kept when it ends more than kDustScanGain lower, two sigma of one
// parameter. On the
// known-answer mocks the short chains left some fits with young light in
// another valley than the best (chi-square up to 100 higher at S/N 100,
// 5-15 higher at S/N 20-50). Judged from the scan point instead, a jump
// needed a gain of 9 not to follow the noise at S/N 10-20, and missed
// valleys 5-9 lower; after both searches a gain of 1 still followed the
// noise at S/N 5-20 on 42 elements, where many elements are flagged.
constexpr int kDustScanPoints = 5;
constexpr double kDustScanTol = 1e-3;  // mag
constexpr double kDustScanGain = 4.0;

// The minimum over AV from q (value f_q), the rest held.
Point av_minimum(Polish& P, Point q, double& f_q) {
  const PolishLimits& lim = P.lim;
  auto f = [&](double t) {
    q.AV = static_cast<float>(t);
    return set_solution(P, q);
  };
  const double t0 = q.AV;
  const double f0 = set_solution(P, q);
  q.AV = static_cast<float>(line_minimum(f, t0, f0, kAVStep, lim.AV_low, lim.AV_upp, kDustScanTol, f_q));
  return q;
}

// The minimum over (AV, YAV) from q (value f_q), the kinematics held, by
// Powell's method: line minima along AV, along YAV, then along the pass's
// net move, which replaces the direction of the larger gain. The valley
// runs curved along AV against YAV; searches of one parameter at a time
// cross it in ever smaller steps, the net move follows it.
constexpr int kDustPasses = 4;

Point dust_minimum(Polish& P, Point q, double& f_q) {
  const PolishLimits& lim = P.lim;
  double dir[2][2] = {{1.0, 0.0}, {0.0, 1.0}};
  // Line minimum along (dAV, dYAV) within the limits of both.
  auto along = [&](const double* d) {
    double lo = -HUGE_VAL, hi = HUGE_VAL;
    auto limit = [&](double x, double dx, double x_low, double x_upp) {
      if (dx > 0.0) {
        lo = std::max(lo, (x_low - x) / dx);
        hi = std::min(hi, (x_upp - x) / dx);
      } else if (dx < 0.0) {
        lo = std::max(lo, (x_upp - x) / dx);
        hi = std::min(hi, (x_low - x) / dx);
      }
    };
    limit(q.AV, d[0], lim.AV_low, lim.AV_upp);
    limit(q.YAV, d[1], lim.YAV_low, lim.YAV_upp);
    if (!(lo < hi)) return;
    const Point origin = q;
    auto f = [&](double t) {
      Point trial = origin;
      trial.AV = static_cast<float>(origin.AV + t * d[0]);
      trial.YAV = static_cast<float>(origin.YAV + t * d[1]);
      return set_solution(P, trial);
    };
    double f_best = f_q;
    const double t = line_minimum(f, 0.0, f_q, kAVStep, std::min(0.0, lo), std::max(0.0, hi), kDustScanTol, f_best);
    if (f_best < f_q) {
      q.AV = static_cast<float>(origin.AV + t * d[0]);
      q.YAV = static_cast<float>(origin.YAV + t * d[1]);
      f_q = f_best;
    }
  };
  for (int pass = 0; pass < kDustPasses; ++pass) {
    const Point start = q;
    const double f_start = f_q;
    int larger = 0;
    double gain_larger = -1.0;
    for (int k = 0; k < 2; ++k) {
      const double before = f_q;
      along(dir[k]);
      if (before - f_q > gain_larger) {
        gain_larger = before - f_q;
        larger = k;
      }
    }
    double net[2] = {static_cast<double>(q.AV) - start.AV, static_cast<double>(q.YAV) - start.YAV};
    const double length = std::hypot(net[0], net[1]);
    if (!(length > kDustScanTol)) break;
    net[0] /= length;
    net[1] /= length;
    along(net);
    dir[larger][0] = net[0];
    dir[larger][1] = net[1];
    if (!(f_start - f_q > kCycleGain)) break;
  }
  return q;
}

// The best scan point more than half a scan step from p's YAV (other, its
// chi-square f_other); false when the range holds none.
bool scan_dust_start(Polish& P, const Point& p, Point& other, double& f_other) {
  const PolishLimits& lim = P.lim;
  if (!(lim.YAV_upp > lim.YAV_low)) return false;
  const double spacing = (static_cast<double>(lim.YAV_upp) - lim.YAV_low) / (kDustScanPoints - 1);
  f_other = HUGE_VAL;
  for (int k = 0; k < kDustScanPoints; ++k) {
    Point q = p;
    q.YAV = static_cast<float>(lim.YAV_low + spacing * k);
    if (!(std::fabs(static_cast<double>(q.YAV) - p.YAV) > 0.5 * spacing)) continue;
    double f_q = 0.0;
    q = av_minimum(P, q, f_q);
    if (f_q < f_other) {
      other = q;
      f_other = f_q;
    }
  }
  return f_other < HUGE_VAL;
}

// Searches AV, YAV (with extra-extinction elements), vd and v0 in turn over
// the working set from p (chi-square chi2) until a pass gains little.
void descend(Polish& P, Point& p, double& chi2) {
  const PolishLimits& lim = P.lim;
  const bool with_YAV = P.st.yav_stuff.N_YAV_components > 0;
  const bool kin = !fixed_kinematics(P.st, lim);
  for (int cycle = 0; cycle < kSearchCycles; ++cycle) {
    const double start = chi2;
    auto run = [&](float Point::*member, double step, double lo, double hi, double tol, double need = 0.0) {
      Point trial = p;
      auto f = [&](double t) {
        trial.*member = static_cast<float>(t);
        return set_solution(P, trial);
      };
      double f_best = chi2;
      const double t = line_minimum(f, p.*member, chi2, step, lo, hi, tol, f_best);
      if (f_best < chi2 - need) {
        p.*member = static_cast<float>(t);
        chi2 = f_best;
      }
    };
    run(&Point::AV, kAVStep, lim.AV_low, lim.AV_upp, kAVTol);
    if (with_YAV) {
      run(&Point::YAV, kAVStep, lim.YAV_low, lim.YAV_upp, kAVTol, kYAVMoveGain);
      // AV and YAV trade along a valley (the flagged elements see their
      // sum): a move of AV against YAV, their sum held, follows it.
      const double lo = std::max<double>(lim.AV_low - p.AV, p.YAV - lim.YAV_upp);
      const double hi = std::min<double>(lim.AV_upp - p.AV, p.YAV - lim.YAV_low);
      if (lo < hi) {
        const Point origin = p;
        auto f = [&](double t) {
          Point trial = origin;
          trial.AV = static_cast<float>(origin.AV + t);
          trial.YAV = static_cast<float>(origin.YAV - t);
          return set_solution(P, trial);
        };
        double f_best = chi2;
        const double t = line_minimum(f, 0.0, chi2, kAVStep, std::min(0.0, lo), std::max(0.0, hi), kAVTol, f_best);
        if (f_best < chi2 - kYAVMoveGain) {
          p.AV = static_cast<float>(origin.AV + t);
          p.YAV = static_cast<float>(origin.YAV - t);
          chi2 = f_best;
        }
      }
    }
    if (kin) {
      run(&Point::vd, kKinStep, std::max(0.0f, lim.kinematics.vd_low), lim.kinematics.vd_upp, kKinTol);
      run(&Point::v0, kKinStep, lim.kinematics.v0_low, lim.kinematics.v0_upp, kKinTol);
    }
    if (!(start - chi2 > kCycleGain)) break;
  }
}

// The working set's local minimum from p; with extra-extinction elements
// then also from the dust scan's second start, kept when clearly lower.
void search(Polish& P, Point& p) {
  double chi2 = set_solution(P, p);
  descend(P, p, chi2);
  if (P.st.yav_stuff.N_YAV_components == 0) return;
  // The second start takes the first's kinematics, refined above.
  Point other = p;
  double f_other = HUGE_VAL;
  if (!scan_dust_start(P, p, other, f_other)) return;
  other = dust_minimum(P, other, f_other);
  descend(P, other, f_other);
  if (f_other < chi2 - kDustScanGain) p = other;
}

// Spread: the ridge mu is first brought within a factor kSpreadBracket of
// the one sought (starting from mu = the chi-square to give away, per unit
// fraction squared), then halved in its logarithm until the chi-square lands
// within the last kSpreadLand of the allowance or kSpreadBisections are
// spent. The chi-square never ends above the allowance: the largest mu that
// stays within it is kept.
constexpr double kSpreadBracket = 10.0;
constexpr int kSpreadBracketSteps = 12;
constexpr int kSpreadBisections = 10;
constexpr double kSpreadLand = 0.05;
// Power of the mass per light in the spread's weights (known-answer mocks:
// with 0, the plain sum of squares of the fractions, and with 2 the
// mass-weighted ages at S/N 5 to 10 stay older than the recommended
// schedule's; with 4 they agree within the mocks' noise at every S/N).
constexpr int kSpreadMassPower = 4;

// The spread's weights: element j's mass per unit light at l_norm
// (through its extinction at the final point, as the result's masses), to
// the power kSpreadMassPower, scaled to a mean of 1. The ridge then moves
// light off the elements of most mass per light (old, metal-rich), which
// the exact minimum favours at low S/N, as far as the allowance lets it.
// A power law fitted as the base's last element has no mass: weight 1.
void spread_weights(Polish& P) {
  const FitState& st = P.st;
  FastFitScratch& w = P.w;
  const int N = P.N;
  const int massless = st.calcmass.i_FitPowerLaw == 1 ? N - 1 : -1;
  double largest = 0.0;
  for (int j = 0; j < N; ++j) {
    const float AVj = st.yav_stuff.YAV_flag[j] == 1 ? P.last.AV + P.last.YAV : P.last.AV;
    const double a = std::pow(10.0, 0.4 * static_cast<double>(AVj) * st.calcmass.q_norm) / st.calcmass.LtoM_base[j];
    w.spread_weight[j] = a;
    if (j != massless && a > largest) largest = a;
  }
  double sum = 0.0;
  int n = 0;
  for (int j = 0; j < N; ++j) {
    if (j == massless) continue;
    const double r = largest > 0.0 ? w.spread_weight[j] / largest : 1.0;
    double q = 1.0;
    for (int k = 0; k < kSpreadMassPower; ++k) q *= r;
    w.spread_weight[j] = q;
    sum += q;
    ++n;
  }
  const double mean = n > 0 && sum > 0.0 ? sum / n : 1.0;
  for (int j = 0; j < N; ++j) w.spread_weight[j] = j == massless ? 1.0 : w.spread_weight[j] / mean;
}

// The ridge solution at mu into w.spread_x; its chi-square.
double ridge_solution(Polish& P, double mu) {
  FastFitScratch& w = P.w;
  for (int j = 0; j < P.N; ++j) w.gram[static_cast<std::ptrdiff_t>(j) * Nb_max + j] = w.gram_diagonal[j] + mu * w.spread_weight[j];
  solve_bounded(P.st, w, P.N, w.spread_x.data());
  for (int j = 0; j < P.N; ++j) w.gram[static_cast<std::ptrdiff_t>(j) * Nb_max + j] = w.gram_diagonal[j];
  ++P.report.spread_solutions;
  // At the normal equations of the last full solution, G's diagonal restored.
  return quadratic_chi2(w, P.N, P.c0, w.spread_x.data(), nullptr);
}

double weighted_sum_of_squares(const double* x, const double* weight, int n) {
  double s = 0.0;
  for (int j = 0; j < n; ++j) s += weight[j] * x[j] * x[j];
  return s;
}

// The most spread fractions within allowance of the exact minimum chi2_min
// (the full solution in w): into w.x; their chi-square.
double spread_fractions(Polish& P, double chi2_min, double allowance) {
  FastFitScratch& w = P.w;
  const int N = P.N;
  for (int j = 0; j < N; ++j) w.gram_diagonal[j] = w.gram[static_cast<std::ptrdiff_t>(j) * Nb_max + j];
  spread_weights(P);
  const double limit = chi2_min + allowance;
  const double land = limit - kSpreadLand * allowance;
  // Largest mu found within the limit (0: the exact minimum) and the
  // smallest above it (0: none yet).
  double mu_in = 0.0, mu_out = 0.0, chi2_in = chi2_min;
  const double exact_spread = weighted_sum_of_squares(w.x.data(), w.spread_weight.data(), N);
  auto keep = [&](double mu, double chi2) {
    mu_in = mu;
    chi2_in = chi2;
    std::copy(w.spread_x.begin(), w.spread_x.begin() + N, w.spread_kept.begin());
  };
  bool kept = false;
  double mu = allowance;
  for (int step = 0; step < kSpreadBracketSteps; ++step) {
    const double chi2 = ridge_solution(P, mu);
    if (chi2 <= limit) {
      keep(mu, chi2);
      kept = true;
      if (mu_out > 0.0 || chi2 >= land) break;
      mu *= kSpreadBracket;
    } else {
      mu_out = mu;
      if (mu_in > 0.0) break;
      mu /= kSpreadBracket;
    }
  }
  if (mu_in > 0.0 && mu_out > 0.0 && chi2_in < land) {
    for (int b = 0; b < kSpreadBisections; ++b) {
      const double mid = std::sqrt(mu_in * mu_out);
      const double chi2 = ridge_solution(P, mid);
      if (chi2 <= limit) {
        keep(mid, chi2);
        if (chi2 >= land) break;
      } else {
        mu_out = mid;
      }
    }
  }
  // Nothing within the limit, or no spread gained: the exact minimum.
  if (!kept || !(weighted_sum_of_squares(w.spread_kept.data(), w.spread_weight.data(), N) < exact_spread)) {
    P.report.spread_mu = 0.0;
    return chi2_min;
  }
  std::copy(w.spread_kept.begin(), w.spread_kept.begin() + N, w.x.begin());
  P.report.spread_mu = mu_in;
  P.n_light = 0;
  for (int j = 0; j < N; ++j) P.n_light += w.x[j] > 0.0 ? 1 : 0;
  return chi2_in;
}

}  // namespace

double exact_fraction_minimum(FitState& st, float AV, float YAV, float v0, float vd, double* x) {
  FastFitScratch& w = st.sampler_scratch->fast_fit;
  PolishLimits lim;
  Polish P(st, w, lim);
  P.N = st.base.N_base;
  const double chi2 = full_solution(P, Point{AV, YAV, v0, vd});
  std::copy(w.x.begin(), w.x.begin() + P.N, x);
  return chi2;
}

PolishReport polish_best_point(FitState& st, const PolishLimits& limits, BestModel& best) {
  FastFitScratch& w = st.sampler_scratch->fast_fit;
  Polish P(st, w, limits);
  P.N = st.base.N_base;
  Point p{best.AV, best.YAV, best.v0, best.vd};
  if (st.yav_stuff.N_YAV_components == 0) p.YAV = 0.0f;
  double chi2 = full_solution(P, p);
  P.report.chi2_start = chi2;
  for (int round = 0; round < kSearchRounds; ++round) {
    choose_set(P);
    search(P, p);
    chi2 = full_solution(P, p);
    if (light_within_set(P)) break;
  }
  P.report.chi2_min = chi2;
  P.report.n_light_min = P.n_light;
  if (limits.spread_dchi2 > 0.0) chi2 = spread_fractions(P, chi2, limits.spread_dchi2);
  P.report.chi2 = chi2;
  P.report.n_light = P.n_light;

  for (int j = 0; j < P.N; ++j) best.x[j] = static_cast<float>(w.x[j]);
  best.AV = p.AV;
  best.YAV = p.YAV;
  best.v0 = p.v0;
  best.vd = p.vd;
  return P.report;
}

}  // namespace korvendal
