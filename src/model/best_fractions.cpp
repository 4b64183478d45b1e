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

}  // namespace

BestFractions best_fractions(FitState& st, const float* AV_base) {
  BestFractions out;
  BestFractionsScratch& w = st.best_fractions_scratch;
  const int N_base = st.base.N_base;
  if (N_base < 1 || N_base > Nb_max || st.obs.Nl_obs < 1 || fill_powers(st, AV_base) == 0) return out;

  // G = sum over pixels of v v', c = sum of v (w F): each entry summed in
  // pixel order, the upper triangle only.
  for (int m = 0; m < N_base; ++m) {
    double* g = &w.G[Nb_max * m];
    for (int j = 0; j <= m; ++j) g[j] = 0.0;
    w.c[m] = 0.0;
  }
  // Pixels are taken kPixelBlock at a time, so that each row of G is
  // updated by the whole block while it is in the cache; every entry still
  // adds its pixels one by one in pixel order.
  int n_block = 0;
  auto add_block = [&]() {
    for (int m = 0; m < N_base; ++m) {
      double* g = &w.G[Nb_max * m];
      for (int b = 0; b < n_block; ++b) {
        const double* v = &w.block_columns[Nb_max * b];
        const double vm = v[m];
        for (int j = 0; j <= m; ++j) g[j] += v[j] * vm;
        w.c[m] += vm * w.block_wf[b];
      }
    }
    n_block = 0;
  };
  for (int i = 0; i < st.obs.Nl_obs; ++i) {
    const double wi = st.obs.wei_obs[i];
    if (wi == 0.0) continue;
    pixel_column(st, i, wi);
    std::copy(w.column.begin(), w.column.begin() + N_base, w.block_columns.begin() + Nb_max * n_block);
    w.block_wf[n_block] = wi * double(st.obs.f_obs[i]);
    if (++n_block == kPixelBlock) add_block();
  }
  if (n_block > 0) add_block();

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
