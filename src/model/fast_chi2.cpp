#include "model/fast_chi2.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <iostream>

#include "model/fast_chi2_coverage.h"
#include "model/synthesis.h"
#include "textio/format.h"

namespace korvendal {
namespace {

// ln 10 rounded to float, then widened: the terms are defined with this
// value, not with the double-precision one.
constexpr double kLn10AsFloat = 2.3025851249694824;
static_assert(kLn10AsFloat == static_cast<double>(2.302585093f));

// Integer powers of the series are formed by repeated multiplication,
// 1, b, b*b, (b*b)*b, ..., so a running product over k gives the same values
// as raising to each power in turn.

void cap_series_length(FitState& st) {
  RcAvStuffRecord& rc = st.rc_av_stuff;
  if (rc.NRC_AV <= NRCAV_max) return;
  static const Format kAtLine("(55('@'))");
  write(std::cout, kAtLine);
  write_free(std::cout, "[calc_RC_terms] SERIOUS BUG! NRC_AV > NRCAV_max ", rc.NRC_AV, NRCAV_max);
  write(std::cout, kAtLine);
  rc.NRC_AV = NRCAV_max;
  rc.i_RC_Crash_FLAG = 1;
}

// fact[k] = k! for the series term k counted from 0.
std::array<double, NRCAV_max> series_factorials(int K) {
  std::array<double, NRCAV_max> fact{};
  fact[0] = 1.0;
  fact[1] = 1.0;
  for (int k = 2; k < K; ++k) fact[k] = static_cast<double>(k) * fact[k - 1];
  return fact;
}

// Fills rho and beta; returns their mean, 0 for an empty grid.
double centre_extinction_curve(FitState& st) {
  const int Nl = st.obs.Nl_obs;
  FastChi2Scratch& sc = st.fast_chi2_scratch;
  double sum = 0.0;
  for (int i = 0; i < Nl; ++i) {
    sc.rho[i] = static_cast<double>(st.red_factor.red_term[i]) * kLn10AsFloat;
    sum = sum + sc.rho[i];
  }
  const double mu = Nl > 0 ? sum / static_cast<double>(Nl) : 0.0;
  for (int i = 0; i < Nl; ++i) sc.beta[i] = sc.rho[i] - mu;
  return mu;
}

// The pixel sums of one (element, element) or (observation, element) pair:
// S[k] = sum_i beta_i^k p_i, with the float products p_i formed by `product`.
template <class Product>
void series_sums(const FitState& st, int K, Product product, double* S) {
  for (int k = 0; k < K; ++k) S[k] = 0.0;
  const double* beta = st.fast_chi2_scratch.beta.data();
  for (int i = 0; i < st.obs.Nl_obs; ++i) {
    const double p = static_cast<double>(product(i));
    double power = 1.0;
    for (int k = 0; k < K; ++k) {
      S[k] = S[k] + power * p;
      power = power * beta[i];
    }
  }
}

// sum_k A^k c(k), the power of A formed in float.
template <class Coefficient>
double series_in_extinction(int K, float A, Coefficient c) {
  double S = 0.0;
  float power = 1.0f;
  for (int k = 0; k < K; ++k) {
    S = S + static_cast<double>(power) * c(k);
    power = power * A;
  }
  return S;
}

}  // namespace

void calc_rc_terms(FitState& st) {
  cap_series_length(st);
  const int K = st.rc_av_stuff.NRC_AV;
  const int N_base = st.base.N_base;
  const int Nl = st.obs.Nl_obs;
  const float* w = st.obs.wei_obs.data();
  const float* F = st.obs.f_obs.data();
  const float* B = st.base.f_base.data();
  Rapidchi2Record& rc = st.rapidchi2;

  const std::array<double, NRCAV_max> fact = series_factorials(K);
  rc.RC_MeanRho = centre_extinction_curve(st);
  profile_series_error(st);

  rc.RC_ObsObs = 0.0;
  for (int i = 0; i < Nl; ++i) rc.RC_ObsObs = rc.RC_ObsObs + static_cast<double>(w[i] * (F[i] * (F[i] * w[i])));

  std::array<double, NRCAV_max> S{};
  for (int j = 0; j < N_base; ++j) {
    series_sums(st, K, [&](int i) { return ((w[i] * F[i]) * B[base_index(j, i)]) * w[i]; }, S.data());
    for (int k = 0; k < K; ++k) rc.ObsBase(k, j) = -(2.0 * S[k] / fact[k]);
  }

  for (int m = 0; m < N_base; ++m) {
    for (int j = 0; j <= m; ++j) {
      series_sums(st, K, [&](int i) { return ((w[i] * B[base_index(m, i)]) * B[base_index(j, i)]) * w[i]; },
                  S.data());
      for (int k = 0; k < K; ++k) {
        const double V = S[k] / fact[k];
        rc.BaseBase(k, m, j) = V;
        rc.BaseBase(k, j, m) = V;
      }
    }
  }
}

float veryfastf_chi2(FitState& st, const float* x, const float* AV_base, int i_mode) {
  static const Format kResized("(a,i3,a,f12.3,a)");
  const Rapidchi2Record& rc = st.rapidchi2;
  FastChi2Scratch& sc = st.fast_chi2_scratch;
  double* smat1 = sc.smat1.data();
  double* smat2 = sc.smat2.data();  // smat2(j, m) = smat2[j + Nb_max * m], symmetric
  const int N_base = st.base.N_base;
  bool use_cache = i_mode == 1;

  for (;;) {
    const int K = st.rc_av_stuff.NRC_AV;
    const double mu = rc.RC_MeanRho;
    const double C = rc.RC_ObsObs;
    double T1 = 0.0;
    double Q = 0.0;
    double T2 = 0.0;

    // The pair loops read smat2 and RC_BaseBase with j as the contiguous
    // index; both are symmetric in (j, m), so the values are those of
    // (m, j).
    if (use_cache) {
      for (int j = 0; j < N_base; ++j) T1 = T1 + std::fabs(x[j]) * smat1[j];
      for (int m = 1; m < N_base; ++m) {
        double inner = 0.0;
        for (int j = 0; j < m; ++j) inner = inner + std::fabs(x[j]) * smat2[j + Nb_max * m];
        Q = Q + std::fabs(x[m]) * inner;
      }
      T2 = 2.0 * Q;
      for (int m = 0; m < N_base; ++m) {
        const float a = std::fabs(x[m]);
        T2 = T2 + (a * a) * smat2[m + Nb_max * m];
      }
    } else {
      for (int j = 0; j < N_base; ++j) {
        const float A = AV_base[j];
        const double S = series_in_extinction(K, A, [&](int k) { return rc.ObsBase(k, j); });
        smat1[j] = std::exp(static_cast<double>(A) * mu) * S;
        T1 = T1 + smat1[j] * std::fabs(x[j]);
      }
      for (int m = 1; m < N_base; ++m) {
        double inner = 0.0;
        for (int j = 0; j < m; ++j) {
          const float A = AV_base[m] + AV_base[j];
          const double S = series_in_extinction(K, A, [&](int k) { return rc.BaseBase(k, j, m); });
          const double V = std::exp(static_cast<double>(A) * mu) * S;
          smat2[m + Nb_max * j] = V;
          smat2[j + Nb_max * m] = V;
          inner = inner + std::fabs(x[j]) * V;
        }
        Q = Q + std::fabs(x[m]) * inner;
      }
      T2 = 2.0 * Q;
      for (int m = 0; m < N_base; ++m) {
        const float A = AV_base[m] + AV_base[m];
        const double S = series_in_extinction(K, A, [&](int k) { return rc.BaseBase(k, m, m); });
        const double V = std::exp(static_cast<double>(A) * mu) * S;
        smat2[m + Nb_max * m] = V;
        const float a = std::fabs(x[m]);
        T2 = T2 + (a * a) * V;
      }
    }

    const double chi2 = C + T1 + T2;
    if (!(chi2 < 0.0)) return static_cast<float>(chi2);

    // A sum of squares cannot be negative: the series is too short.
    st.rc_av_stuff.NRC_AV = st.rc_av_stuff.NRC_AV + 1;
    write(std::cout, kResized, "[VeryFastF_chi2] ATT!! Resized NRC_AV to", st.rc_av_stuff.NRC_AV,
          "  because chi2 = ", chi2, "!");
    calc_rc_terms(st);
    if (st.rc_av_stuff.i_RC_Crash_FLAG != 0) return static_cast<float>(chi2);
    use_cache = false;
  }
}

float fpar_vfchi2(FitState& st, int N_par, const float* par, int i_mode) {
  FastChi2Scratch& scratch = st.fast_chi2_scratch;
  par_to_model_inputs(st, N_par, par, scratch.x_par.data(), scratch.AV_base_par.data());
  return covered_fast_chi2(st, scratch.x_par.data(), scratch.AV_base_par.data(), i_mode);
}

}  // namespace korvendal
