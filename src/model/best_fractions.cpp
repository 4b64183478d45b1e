#include "model/best_fractions.h"

#include <algorithm>
#include <cmath>

#include "model/synthesis.h"

namespace korvendal {

namespace {

constexpr int kClasses = 4;

// Class of each element's extinction and the powers of ten of every pixel
// for each class, formed as the exact model forms them; the number of
// classes, or 0 when the elements carry more than kClasses extinctions.
int fill_powers(FitState& st, const float* AV_base) {
  BestFractionsScratch& w = st.best_fractions_scratch;
  const int N_base = st.base.N_base;
  float value[kClasses];
  int D = 0;
  for (int j = 0; j < N_base; ++j) {
    int c = 0;
    while (c < D && !(value[c] == AV_base[j])) ++c;
    if (c == D) {
      if (D == kClasses || !std::isfinite(AV_base[j])) return 0;
      value[D++] = AV_base[j];
    }
    w.extinction_class[j] = c;
  }
  const float* red_term = st.red_factor.red_term.data();
  for (int i = 0; i < st.obs.Nl_obs; ++i)
    for (int c = 0; c < D; ++c) w.power[kClasses * i + c] = std::pow(10.0f, red_term[i] * value[c]);
  return D;
}

// One pixel's column of the weighted model: w_i B_ji 10^(r_i A_j).
void pixel_column(FitState& st, int i, double wi) {
  BestFractionsScratch& cw = st.best_fractions_scratch;
  double* v = cw.column.data();
  const float* b = &st.base.f_base[base_index(0, i)];
  const float* p = &cw.power[kClasses * i];
  for (int j = 0; j < st.base.N_base; ++j) v[j] = wi * (double(b[j]) * double(p[cw.extinction_class[j]]));
}

double chi2_of(FitState& st, const double* x) {
  BestFractionsScratch& w = st.best_fractions_scratch;
  const int N_base = st.base.N_base;
  double chi2 = 0.0;
  for (int i = 0; i < st.obs.Nl_obs; ++i) {
    const double wi = st.obs.wei_obs[i];
    if (wi == 0.0) continue;
    pixel_column(st, i, wi);
    double model = 0.0;
    for (int j = 0; j < N_base; ++j) model += x[j] * w.column[j];
    const double r = model - wi * double(st.obs.f_obs[i]);
    chi2 += r * r;
  }
  return chi2;
}

// One pixel's weighted model values of the elements of the set.
void set_column(FitState& st, int i, double wi, int k, double* v) {
  BestFractionsScratch& cw = st.best_fractions_scratch;
  const float* b = &st.base.f_base[base_index(0, i)];
  const float* p = &cw.power[kClasses * i];
  for (int a = 0; a < k; ++a) {
    const int j = cw.set[a];
    v[a] = wi * (double(b[j]) * double(p[cw.extinction_class[j]]));
  }
}

// G and c of the elements of the set, by position in it, the upper triangle
// only. Each entry adds its pixels one by one in pixel order, so a set's
// entry has the bits of the same entry of the whole base's G; the pixels are
// taken kPixelBlock at a time, so that each row of G is updated by the whole
// block while it is in the cache.
void build_set_equations(FitState& st, int k) {
  BestFractionsScratch& w = st.best_fractions_scratch;
  for (int m = 0; m < k; ++m) {
    double* g = &w.G[Nb_max * m];
    for (int a = 0; a <= m; ++a) g[a] = 0.0;
    w.c[m] = 0.0;
  }
  int n_block = 0;
  auto add_block = [&]() {
    for (int m = 0; m < k; ++m) {
      double* g = &w.G[Nb_max * m];
      for (int b = 0; b < n_block; ++b) {
        const double* v = &w.block_columns[Nb_max * b];
        const double vm = v[m];
        for (int a = 0; a <= m; ++a) g[a] += v[a] * vm;
        w.c[m] += vm * w.block_wf[b];
      }
    }
    n_block = 0;
  };
  for (int i = 0; i < st.obs.Nl_obs; ++i) {
    const double wi = st.obs.wei_obs[i];
    if (wi == 0.0) continue;
    set_column(st, i, wi, k, &w.block_columns[Nb_max * n_block]);
    w.block_wf[n_block] = wi * double(st.obs.f_obs[i]);
    if (++n_block == kPixelBlock) add_block();
  }
  if (n_block > 0) add_block();
}

// The chi-square of w.x (the same sum as chi2_of) and, for every element,
// the gradient (G x - c)_j, G_jj and c_j, all in one pass over the pixels.
double gradient_pass(FitState& st) {
  BestFractionsScratch& w = st.best_fractions_scratch;
  const int N_base = st.base.N_base;
  for (int j = 0; j < N_base; ++j) {
    w.gradient[j] = 0.0;
    w.diagonal[j] = 0.0;
    w.linear[j] = 0.0;
  }
  const double* x = w.x.data();
  const double* v = w.column.data();
  double chi2 = 0.0;
  for (int i = 0; i < st.obs.Nl_obs; ++i) {
    const double wi = st.obs.wei_obs[i];
    if (wi == 0.0) continue;
    pixel_column(st, i, wi);
    double model = 0.0;
    for (int j = 0; j < N_base; ++j) model += x[j] * v[j];
    const double wf = wi * double(st.obs.f_obs[i]);
    const double r = model - wf;
    chi2 += r * r;
    for (int j = 0; j < N_base; ++j) {
      w.gradient[j] += v[j] * r;
      w.diagonal[j] += v[j] * v[j];
      w.linear[j] += v[j] * wf;
    }
  }
  return chi2;
}

}  // namespace

BestFractions best_fractions(FitState& st, const float* AV_base) {
  BestFractions out;
  BestFractionsScratch& w = st.best_fractions_scratch;
  const int N_base = st.base.N_base;
  if (N_base < 1 || N_base > Nb_max || st.obs.Nl_obs < 1 || fill_powers(st, AV_base) == 0) return out;

  // G = sum over pixels of v v', c = sum of v (w F): the whole base as the set.
  for (int j = 0; j < N_base; ++j) w.set[j] = j;
  build_set_equations(st, N_base);

  const ParlimitsRecord& lim = st.parlimits;
  for (int j = 0; j < N_base; ++j) {
    w.lower[j] = lim.par_low[j];
    w.upper[j] = lim.par_upp[j];
  }
  BoundedLsqProblem p;
  p.n = N_base;
  p.G = w.G.data();
  p.ldG = Nb_max;
  p.c = w.c.data();
  p.lower = w.lower.data();
  p.upper = w.upper.data();
  p.sum_lower = lim.par_low[N_base + 2];  // fn
  p.sum_upper = lim.par_upp[N_base + 2];
  const BoundedLsqOutcome o = solve_bounded_lsq(p, w.solver, w.x.data());
  out.status = o.status;
  out.iterations = o.iterations;
  out.n_free = o.n_free;
  out.sum_held = o.sum_held;
  if (o.status == BoundedLsqStatus::kSolved || o.status == BoundedLsqStatus::kIterationLimit) {
    out.chi2 = chi2_of(st, w.x.data());
    out.x = w.x.data();
  }
  return out;
}

BestFractions best_fractions(FitState& st, float AV, float YAV) {
  float* a = st.best_fractions_scratch.AV_base.data();
  update_av_array(st, st.base.N_base, AV, YAV, a);
  return best_fractions(st, a);
}

double exact_fractions_chi2(FitState& st, const float* x, const float* AV_base) {
  BestFractionsScratch& w = st.best_fractions_scratch;
  const int N_base = st.base.N_base;
  if (N_base < 1 || fill_powers(st, AV_base) == 0) return NAN;
  for (int j = 0; j < N_base; ++j) w.xd[j] = std::fabs(double(x[j]));
  return chi2_of(st, w.xd.data());
}

}  // namespace korvendal

namespace korvendal {

namespace {
constexpr int kMaxRounds = 8;        // working-set solves before the whole base is solved instead
constexpr int kAddedPerRound = 8;    // violators taken into the set at once, the worst first
}  // namespace

BestFractions best_fractions_working_set(FitState& st, const float* AV_base, const int* start, int n_start) {
  BestFractions out;
  BestFractionsScratch& w = st.best_fractions_scratch;
  const int N_base = st.base.N_base;
  if (N_base < 1 || N_base > Nb_max || st.obs.Nl_obs < 1 || fill_powers(st, AV_base) == 0) return out;
  const ParlimitsRecord& lim = st.parlimits;
  const double sum_lower = lim.par_low[N_base + 2];
  const double sum_upper = lim.par_upp[N_base + 2];
  double xmax = std::fabs(sum_upper);
  for (int j = 0; j < N_base; ++j) {
    // Elements outside the set sit at zero: one whose lower bound is not
    // zero is always in it.
    w.in_set[j] = lim.par_low[j] != 0.0f;
    w.x[j] = 0.0;
    xmax = std::max({xmax, std::fabs(double(lim.par_upp[j])), std::fabs(double(lim.par_low[j]))});
  }
  for (int s = 0; s < n_start; ++s)
    if (start[s] >= 0 && start[s] < N_base) w.in_set[start[s]] = 1;

  int iterations = 0;
  for (int round = 1; round <= kMaxRounds; ++round) {
    int k = 0;
    for (int j = 0; j < N_base; ++j)
      if (w.in_set[j]) w.set[k++] = j;
    BoundedLsqOutcome o;
    o.status = BoundedLsqStatus::kSolved;
    if (k > 0) {
      build_set_equations(st, k);
      for (int a = 0; a < k; ++a) {
        w.lower[a] = lim.par_low[w.set[a]];
        w.upper[a] = lim.par_upp[w.set[a]];
      }
      BoundedLsqProblem p;
      p.n = k;
      p.G = w.G.data();
      p.ldG = Nb_max;
      p.c = w.c.data();
      p.lower = w.lower.data();
      p.upper = w.upper.data();
      p.sum_lower = sum_lower;
      p.sum_upper = sum_upper;
      o = solve_bounded_lsq(p, w.solver, w.set_x.data());
      if (o.status != BoundedLsqStatus::kSolved) break;
      iterations += o.iterations;
      for (int a = 0; a < k; ++a) w.x[w.set[a]] = w.set_x[a];
    }
    // An empty set starts from no light at all: the slopes there pick the
    // first elements.
    const double chi2 = gradient_pass(st);

    // The sum's multiplier: minus the slope of the elements strictly inside
    // their box when the sum is held (their mean), zero otherwise.
    double lambda = 0.0;
    if (o.sum_held != 0) {
      double total = 0.0;
      int n = 0;
      for (int a = 0; a < k; ++a) {
        const int j = w.set[a];
        if (w.x[j] > lim.par_low[j] && w.x[j] < lim.par_upp[j]) {
          total += w.gradient[j];
          ++n;
        }
      }
      if (n == 0) break;
      lambda = -total / n;
    }
    // The solver's own tolerance, taken over the whole base.
    double cmax = 0.0, gmax = 0.0;
    for (int j = 0; j < N_base; ++j) {
      cmax = std::max(cmax, std::fabs(w.linear[j]));
      gmax = std::max(gmax, w.diagonal[j]);
    }
    const double tol = 1e-12 * N_base * (cmax + gmax * xmax);
    int added = 0;
    for (int j = 0; j < N_base; ++j) w.gradient[j] += lambda;
    for (; added < kAddedPerRound; ++added) {
      int worst = -1;
      double worst_value = -tol;
      for (int j = 0; j < N_base; ++j) {
        if (w.in_set[j] || !(lim.par_upp[j] > lim.par_low[j])) continue;
        if (w.gradient[j] < worst_value) {
          worst_value = w.gradient[j];
          worst = j;
        }
      }
      if (worst < 0) break;
      w.in_set[worst] = 2;  // taken this round
    }
    if (added == 0) {
      if (k == 0) break;
      out.status = BoundedLsqStatus::kSolved;
      out.iterations = iterations;
      out.n_free = o.n_free;
      out.sum_held = o.sum_held;
      out.chi2 = chi2;
      out.x = w.x.data();
      out.reduced_gradient = w.gradient.data();
      out.rounds = round;
      return out;
    }
  }
  // The set could not be settled: the whole base at once.
  return best_fractions(st, AV_base);
}

}  // namespace korvendal
