#include "model/fast_chi2_coverage.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "model/chi2.h"
#include "model/fast_chi2.h"

namespace korvendal {
namespace {

// Unit roundoff of a float: each product of a float power of the
// extinction is off by about this much ...
constexpr double kFloatRoundoff = 5.9604644775390625e-08;
// ... and the rounding part of the estimate is taken this many times over.
constexpr double kRoundingMargin = 2.0;

// Relative error of one series factor exp(beta A) summed to K terms, per
// unit of its weight: the first term left out, bounded by its largest size
// where exp(beta A) < 1 (the series alternates there and the factor itself
// is small), plus the rounding of the powers A^k (k >= 2; A^0 and A^1 are
// exact).
double term_error(const SeriesErrorProfile& pr, int K, float A) {
  const double a = std::fabs(static_cast<double>(A));
  // The side of the curve where beta A < 0.
  const bool dims_below = A >= 0.0f;
  const auto& dimmed = dims_below ? pr.below : pr.above;
  const auto& brightened = dims_below ? pr.above : pr.below;
  const double reach = dims_below ? pr.reach_below : pr.reach_above;

  double power = 1.0;  // a^k
  double rounding = 0.0;
  for (int k = 0; k < K; ++k) {
    if (k >= 2) rounding = rounding + power * (pr.below[k] + pr.above[k]);
    power = power * a;
  }
  const double truncation = power * (dimmed[K] * std::exp(reach * a) + brightened[K]);
  return truncation + kRoundingMargin * kFloatRoundoff * rounding;
}

// slowf_chi2, value for value, with one power of ten per pixel for each
// distinct extinction instead of one per element (the elements share at most
// two extinctions, AV and AV + YAV), the powers kept from the last call with
// the same extinctions. For any other AV_base it is slowf_chi2.
float exact_chi2(FitState& st, const float* x, const float* AV_base) {
  const int N_base = st.base.N_base;
  const float A1 = AV_base[0];
  float A2 = A1;
  for (int j = 1; j < N_base; ++j) {
    if (AV_base[j] == A1 || AV_base[j] == A2) continue;
    if (A2 != A1) return slowf_chi2(st, x, AV_base);
    A2 = AV_base[j];
  }
  const float* f_base = st.base.f_base.data();
  const float* red_term = st.red_factor.red_term.data();
  ExactChi2Powers& pw = st.fast_chi2_scratch.exact_powers;
  const int Nl = st.obs.Nl_obs;
  if (!pw.valid || pw.A1 != A1 || pw.A2 != A2) {
    for (int i = 0; i < Nl; ++i) {
      pw.p1[i] = std::pow(10.0f, red_term[i] * A1);
      pw.p2[i] = std::pow(10.0f, red_term[i] * A2);
    }
    pw.valid = true;
    pw.A1 = A1;
    pw.A2 = A2;
  }
  float chi2 = 0.0f;
  for (int i = 0; i < Nl; ++i) {
    const float p1 = pw.p1[i];
    const float p2 = pw.p2[i];
    float model = 0.0f;
    for (int j = 0; j < N_base; ++j)
      model = model + (std::fabs(x[j]) * f_base[base_index(j, i)]) * (AV_base[j] == A1 ? p1 : p2);
    const float d = model - st.obs.f_obs[i];
    const float w = st.obs.wei_obs[i];
    chi2 = chi2 + d * (d * w) * w;
  }
  return chi2;
}

// Centres the series at the extinctions of AV_base (one value for the
// unflagged elements, one for the flagged) and rebuilds the terms; false
// where they are not two such values or not finite.
bool recentre_here(FitState& st, const float* AV_base) {
  const int N_base = st.base.N_base;
  const int* flag = st.yav_stuff.YAV_flag.data();
  int first_unflagged = -1, first_flagged = -1;
  for (int j = 0; j < N_base; ++j) {
    int& first = flag[j] == 1 ? first_flagged : first_unflagged;
    if (first < 0) first = j;
    if (AV_base[j] != AV_base[first]) return false;
  }
  if (first_flagged < 0) return false;
  const float A_flagged = AV_base[first_flagged];
  const float A_unflagged = first_unflagged >= 0 ? AV_base[first_unflagged] : A_flagged;
  if (!std::isfinite(A_flagged) || !std::isfinite(A_unflagged)) return false;
  centre_extinction_series(st, A_unflagged, A_flagged);
  calc_rc_terms(st);
  return true;
}

void extinction_range(const float* AV_base, int N, float& A_lo, float& A_hi) {
  A_lo = AV_base[0];
  A_hi = AV_base[0];
  for (int j = 1; j < N; ++j) {
    A_lo = std::min(A_lo, AV_base[j]);
    A_hi = std::max(A_hi, AV_base[j]);
  }
}

}  // namespace

void profile_series_error(FitState& st) {
  st.fast_chi2_scratch.exact_powers.valid = false;
  SeriesErrorProfile& pr = st.fast_chi2_scratch.series_error;
  const double* beta = st.fast_chi2_scratch.beta.data();
  pr = SeriesErrorProfile{};
  double total = 0.0;
  for (int i = 0; i < st.obs.Nl_obs; ++i) {
    const double wf = static_cast<double>(st.obs.wei_obs[i]) * static_cast<double>(st.obs.f_obs[i]);
    const double p = wf * wf;
    if (!(p > 0.0)) continue;
    total = total + p;
    const double b = std::fabs(beta[i]);
    auto& m = beta[i] < 0.0 ? pr.below : pr.above;
    double& reach = beta[i] < 0.0 ? pr.reach_below : pr.reach_above;
    reach = std::max(reach, b);
    double t = p;  // p |beta|^k / k!
    for (int k = 0; k <= NRCAV_max; ++k) {
      m[k] = m[k] + t;
      t = t * b / static_cast<double>(k + 1);
    }
  }
  if (!(total > 0.0)) return;
  for (int k = 0; k <= NRCAV_max; ++k) {
    pr.below[k] = pr.below[k] / total;
    pr.above[k] = pr.above[k] / total;
  }
}

double series_error_estimate(FitState& st, int K, float A_lo, float A_hi, double chi2) {
  if (!(chi2 > 0.0)) return std::numeric_limits<double>::infinity();
  SeriesErrorProfile& pr = st.fast_chi2_scratch.series_error;
  // On each side of 0 the error grows with |A|, so the ends of a range bound
  // it. Single elements enter the cross terms, pairs the quadratic ones.
  if (pr.last_K != K || pr.last_lo != A_lo || pr.last_hi != A_hi) {
    pr.last_single = std::max(term_error(pr, K, A_lo), term_error(pr, K, A_hi));
    pr.last_pair = std::max(term_error(pr, K, A_lo + A_lo), term_error(pr, K, A_hi + A_hi));
    pr.last_K = K;
    pr.last_lo = A_lo;
    pr.last_hi = A_hi;
  }
  const double single = pr.last_single;
  const double pair = pr.last_pair;
  // The cross and quadratic parts of chi2 are -2 sum w^2 F M and sum w^2 M^2
  // for the model M; with C = sum (w F)^2 their sizes are bounded by
  // 2 sqrt(C) s and s^2, s = sqrt(C) + sqrt(chi2).
  const double rootC = std::sqrt(std::max(st.rapidchi2.RC_ObsObs, 0.0));
  const double s = rootC + std::sqrt(chi2);
  return (pair * s * s + single * 2.0 * rootC * s) / chi2;
}

float covered_fast_chi2(FitState& st, const float* x, const float* AV_base, int i_mode) {
  const float fast = veryfastf_chi2(st, x, AV_base, i_mode);
  const int N_base = st.base.N_base;
  if (st.yav_stuff.N_YAV_components == 0 || N_base <= 0) return fast;

  RcAvStuffRecord& rc = st.rc_av_stuff;
  float A_lo = 0.0f, A_hi = 0.0f;
  extinction_range(series_extinctions(st, AV_base), N_base, A_lo, A_hi);
  if (series_error_estimate(st, rc.NRC_AV, A_lo, A_hi, fast) <= kSeriesTolerance) return fast;

  if (!st.fast_chi2_scratch.terms_centre.centred) {
    // Too short here: the exact value decides how long a series about 0
    // would do.
    const float exact = exact_chi2(st, x, AV_base);
    for (int K = rc.NRC_AV + 1; K <= NRCAV_max; ++K) {
      if (!(series_error_estimate(st, K, A_lo, A_hi, exact) <= kSeriesTolerance)) continue;
      rc.NRC_AV = K;
      calc_rc_terms(st);
      const float longer = veryfastf_chi2(st, x, AV_base, 0);
      if (series_error_estimate(st, K, A_lo, A_hi, longer) <= kSeriesTolerance) return longer;
    }
  }
  // No series about the present centre covers these extinctions: expand
  // about them instead. The fit's other steps stay near them, so the terms
  // serve many steps.
  if (recentre_here(st, AV_base)) {
    const float centred = veryfastf_chi2(st, x, AV_base, 0);
    extinction_range(series_extinctions(st, AV_base), N_base, A_lo, A_hi);
    if (series_error_estimate(st, rc.NRC_AV, A_lo, A_hi, centred) <= kSeriesTolerance) return centred;
  }
  return exact_chi2(st, x, AV_base);
}

}  // namespace korvendal
