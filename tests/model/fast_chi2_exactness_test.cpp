// The fast chi-square's terms and values are defined by the order and
// precision of plain loops over pixels, elements and series terms. The
// routines run many of those sums side by side and reuse factors; these
// tests hold them to the plain loops bit for bit, over base sizes around the
// block size, series lengths, and extinction sets from one shared value to
// all different.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "model/fast_chi2.h"
#include "model/synthetic_state.h"
#include "model/instruction_sets.h"

namespace korvendal {
namespace {

using testing::make_synthetic_state;

// The terms as plain loops: pixels in order, the power of beta by repeated
// multiplication, the float products as documented.
struct PlainTerms {
  double obs_obs = 0.0;
  double mean_rho = 0.0;
  std::vector<double> obs_base;   // k + K j
  std::vector<double> base_base;  // k + K (j + N m)
};

// With `centre` (one extinction per element) the terms of the series about
// it: each float product widened and multiplied by exp(rho_i c_j) (cross
// terms) or exp(rho_i (c_m + c_j)) (pair terms).
PlainTerms plain_terms(const FitState& st, const std::vector<float>* centre = nullptr) {
  const int K = st.rc_av_stuff.NRC_AV;
  const int N = st.base.N_base;
  const int Nl = st.obs.Nl_obs;
  const float* w = st.obs.wei_obs.data();
  const float* F = st.obs.f_obs.data();
  const float* B = st.base.f_base.data();
  PlainTerms t;
  std::vector<double> fact(K + 1, 1.0);
  for (int k = 2; k < K; ++k) fact[k] = static_cast<double>(k) * fact[k - 1];
  std::vector<double> rho(Nl), beta(Nl);
  double sum = 0.0;
  for (int i = 0; i < Nl; ++i) {
    rho[i] = static_cast<double>(st.red_factor.red_term[i]) * static_cast<double>(2.302585093f);
    sum = sum + rho[i];
  }
  t.mean_rho = Nl > 0 ? sum / Nl : 0.0;
  for (int i = 0; i < Nl; ++i) beta[i] = rho[i] - t.mean_rho;
  for (int i = 0; i < Nl; ++i) t.obs_obs = t.obs_obs + static_cast<double>(w[i] * (F[i] * (F[i] * w[i])));
  auto sums = [&](auto product, std::vector<double>& S) {
    S.assign(K, 0.0);
    for (int i = 0; i < Nl; ++i) {
      const double p = static_cast<double>(product(i));
      double power = 1.0;
      for (int k = 0; k < K; ++k) {
        S[k] = S[k] + power * p;
        power = power * beta[i];
      }
    }
  };
  auto c = [&](int j) { return centre != nullptr ? static_cast<double>((*centre)[j]) : 0.0; };
  std::vector<double> S;
  t.obs_base.assign(K * N, 0.0);
  for (int j = 0; j < N; ++j) {
    if (centre != nullptr) {
      sums([&](int i) { return static_cast<double>(((w[i] * F[i]) * B[base_index(j, i)]) * w[i]) * std::exp(rho[i] * c(j)); }, S);
    } else {
      sums([&](int i) { return ((w[i] * F[i]) * B[base_index(j, i)]) * w[i]; }, S);
    }
    for (int k = 0; k < K; ++k) t.obs_base[k + K * j] = -(2.0 * S[k] / fact[k]);
  }
  t.base_base.assign(K * N * N, 0.0);
  for (int m = 0; m < N; ++m) {
    for (int j = 0; j <= m; ++j) {
      if (centre != nullptr) {
        sums([&](int i) {
          return static_cast<double>(((w[i] * B[base_index(m, i)]) * B[base_index(j, i)]) * w[i]) *
                 std::exp(rho[i] * (c(m) + c(j)));
        }, S);
      } else {
        sums([&](int i) { return ((w[i] * B[base_index(m, i)]) * B[base_index(j, i)]) * w[i]; }, S);
      }
      for (int k = 0; k < K; ++k) {
        t.base_base[k + K * (j + N * m)] = S[k] / fact[k];
        t.base_base[k + K * (m + N * j)] = S[k] / fact[k];
      }
    }
  }
  return t;
}

// The chi-square as plain loops from the terms, with the cache of the last
// full evaluation.
struct PlainChi2 {
  const PlainTerms& t;
  int K;
  int N;
  std::vector<double> smat1 = std::vector<double>(N);
  std::vector<double> smat2 = std::vector<double>(N * N);

  double series(float A, auto c) const {
    double S = 0.0;
    float power = 1.0f;
    for (int k = 0; k < K; ++k) {
      S = S + static_cast<double>(power) * c(k);
      power = power * A;
    }
    return S;
  }

  double operator()(const float* x, const float* AV, bool cached) {
    const double mu = t.mean_rho;
    if (!cached) {
      for (int j = 0; j < N; ++j) {
        smat1[j] = std::exp(static_cast<double>(AV[j]) * mu) * series(AV[j], [&](int k) { return t.obs_base[k + K * j]; });
      }
      for (int m = 0; m < N; ++m) {
        for (int j = 0; j <= m; ++j) {
          const float A = AV[m] + AV[j];
          const double V = std::exp(static_cast<double>(A) * mu) *
                           series(A, [&](int k) { return t.base_base[k + K * (j + N * m)]; });
          smat2[j + N * m] = V;
          smat2[m + N * j] = V;
        }
      }
    }
    double T1 = 0.0;
    for (int j = 0; j < N; ++j) T1 = T1 + std::fabs(x[j]) * smat1[j];
    double Q = 0.0;
    for (int m = 1; m < N; ++m) {
      double inner = 0.0;
      for (int j = 0; j < m; ++j) inner = inner + std::fabs(x[j]) * smat2[j + N * m];
      Q = Q + std::fabs(x[m]) * inner;
    }
    double T2 = 2.0 * Q;
    for (int m = 0; m < N; ++m) {
      const float a = std::fabs(x[m]);
      T2 = T2 + (a * a) * smat2[m + N * m];
    }
    return t.obs_obs + T1 + T2;
  }
};

std::uint32_t bits(float v) {
  std::uint32_t u;
  std::memcpy(&u, &v, sizeof u);
  return u;
}

// A small deterministic generator for vectors.
struct Lcg {
  std::uint32_t s = 12345u;
  float next() {
    s = s * 1664525u + 1013904223u;
    return static_cast<float>(s >> 8) / 16777216.0f;
  }
};

enum class Extinctions { One, Two, Four, AllDifferent };

std::vector<float> extinctions(int N, Extinctions kind, Lcg& r) {
  std::vector<float> AV(N);
  for (int j = 0; j < N; ++j) {
    switch (kind) {
      case Extinctions::One: AV[j] = 0.7f; break;
      case Extinctions::Two: AV[j] = j % 3 == 1 ? 0.7f + 0.45f : 0.7f; break;
      case Extinctions::Four: AV[j] = 0.25f * static_cast<float>(j % 4) - 0.1f; break;
      case Extinctions::AllDifferent: AV[j] = 1.5f * r.next() - 0.3f; break;
    }
  }
  return AV;
}

class FastChi2Exactness : public ::testing::TestWithParam<int> {};

// Every instruction set the processor has (the narrower ones are used where
// the wider are missing).
INSTANTIATE_TEST_SUITE_P(InstructionSets, FastChi2Exactness, ::testing::Values(0, 1, 2));

TEST_P(FastChi2Exactness, TermsAndValuesEqualThePlainLoopsBitForBit) {
  for (const int N : {1, 7, 8, 9, 17, 30}) {
    auto st = make_synthetic_state({.Nl = 150, .N_base = N, .dl = 20.0f});
    if (limit_instruction_set(*st, GetParam()) != GetParam()) GTEST_SKIP() << "not supported here";
    for (const int K : {1, 3, 9, 20}) {
      st->rc_av_stuff.NRC_AV = K;
      calc_rc_terms(*st);
      const PlainTerms t = plain_terms(*st);
      const Rapidchi2Record& rc = st->rapidchi2;
      ASSERT_EQ(rc.RC_ObsObs, t.obs_obs);
      ASSERT_EQ(rc.RC_MeanRho, t.mean_rho);
      for (int j = 0; j < N; ++j) {
        for (int k = 0; k < K; ++k) ASSERT_EQ(rc.ObsBase(k, j), t.obs_base[k + K * j]) << N << " " << K;
        for (int m = 0; m < N; ++m) {
          for (int k = 0; k < K; ++k) {
            ASSERT_EQ(rc.BaseBase(k, j, m), t.base_base[k + K * (j + N * m)]) << N << " " << K << " " << j << " " << m;
          }
        }
      }

      // Evaluations in the order a chain makes them: full, then cached
      // ones moving one fraction or all, then a return to earlier
      // extinctions, which the routine may serve from its held factors.
      Lcg r;
      PlainChi2 plain{t, K, N};
      for (const Extinctions kind :
           {Extinctions::One, Extinctions::Two, Extinctions::Four, Extinctions::AllDifferent}) {
        const std::vector<float> AV1 = extinctions(N, kind, r);
        std::vector<float> AV2 = AV1;
        for (float& a : AV2) a = a + 0.125f;
        std::vector<float> x(N);
        for (float& v : x) v = r.next() - 0.2f;  // some negative
        x[0] = 0.0f;
        auto check = [&](const std::vector<float>& AV, bool cached) {
          const float got = veryfastf_chi2(*st, x.data(), AV.data(), cached ? 1 : 0);
          const double want = plain(x.data(), AV.data(), cached);
          if (want < 0.0) return;  // the series is too short here; not what this test is about
          ASSERT_EQ(bits(got), bits(static_cast<float>(want))) << N << " " << K << " " << static_cast<int>(kind);
          ASSERT_EQ(st->fast_chi2_scratch.last_chi2, want) << N << " " << K << " " << static_cast<int>(kind);
        };
        check(AV1, false);
        for (int step = 0; step < 2 * N + 3; ++step) {
          x[static_cast<int>(r.next() * N) % N] = r.next();
          check(AV1, true);
        }
        check(AV2, false);
        for (float& v : x) v = v * 0.9f;
        check(AV2, true);
        check(AV1, false);
        x[N - 1] = 0.5f;
        check(AV1, true);
        check(AV2, false);
        check(AV2, true);
      }
    }
  }
}

// The first term of the fit state that differs from the plain loops', or ""
// when all are equal.
std::string first_term_difference(const FitState& st, const PlainTerms& t) {
  const int K = st.rc_av_stuff.NRC_AV;
  const int N = st.base.N_base;
  const Rapidchi2Record& rc = st.rapidchi2;
  for (int j = 0; j < N; ++j) {
    for (int k = 0; k < K; ++k) {
      if (rc.ObsBase(k, j) != t.obs_base[k + K * j]) return "ObsBase k " + std::to_string(k) + " j " + std::to_string(j);
      for (int m = 0; m < N; ++m) {
        if (rc.BaseBase(k, j, m) != t.base_base[k + K * (j + N * m)])
          return "BaseBase k " + std::to_string(k) + " j " + std::to_string(j) + " m " + std::to_string(m);
      }
    }
  }
  return "";
}

// A rebuild keeps the terms it shares with those held only while their
// inputs are the same: a run of rebuilds with the series lengthened,
// shortened and kept, and with each input changed in turn, gives the terms
// of a build from nothing every time (and the values from them).
TEST_P(FastChi2Exactness, RebuildsKeepHeldTermsOnlyForTheSameInputs) {
  auto st = make_synthetic_state({.Nl = 150, .N_base = 17, .dl = 20.0f});
  if (limit_instruction_set(*st, GetParam()) != GetParam()) GTEST_SKIP() << "not supported here";
  struct Step {
    const char* what;
    int K;
    void (*change)(FitState&);
  };
  const Step steps[] = {
      {"first build", 5, [](FitState&) {}},
      {"one term more", 6, [](FitState&) {}},
      {"several more", 11, [](FitState&) {}},
      {"same length", 11, [](FitState&) {}},
      {"shorter", 4, [](FitState&) {}},
      {"longer again", 9, [](FitState&) {}},
      {"a base value", 10, [](FitState& s) { s.base.f_base[base_index(16, 75)] *= 1.5f; }},
      {"a weight", 11, [](FitState& s) { s.obs.wei_obs[3] *= 0.5f; }},
      {"a flux", 12, [](FitState& s) { s.obs.f_obs[149] *= 2.0f; }},
      {"the extinction curve", 13, [](FitState& s) { s.red_factor.red_term[0] += 0.01f; }},
      {"fewer elements", 14, [](FitState& s) { s.base.N_base = 9; }},
      {"fewer pixels", 15, [](FitState& s) { s.obs.Nl_obs = 120; }},
      {"a centre", 16,
       [](FitState& s) {
         s.yav_stuff.YAV_flag[2] = 1;
         s.yav_stuff.N_YAV_components = 1;
         centre_extinction_series(s, 0.5f, 1.0f);
       }},
      {"one term more about it", 17, [](FitState&) {}},
      {"another flagged element", 18, [](FitState& s) { s.yav_stuff.YAV_flag[5] = 1; }},
      {"another centre", 18, [](FitState& s) { centre_extinction_series(s, 0.5f, 1.25f); }},
  };
  for (const Step& step : steps) {
    step.change(*st);
    st->rc_av_stuff.NRC_AV = step.K;
    calc_rc_terms(*st);
    std::vector<float> centre;
    const bool centred = st->fast_chi2_scratch.terms_centre.centred;
    for (int j = 0; j < st->base.N_base; ++j)
      centre.push_back(st->yav_stuff.YAV_flag[j] == 1 ? st->fast_chi2_scratch.terms_centre.flagged
                                                      : st->fast_chi2_scratch.terms_centre.unflagged);
    const PlainTerms t = plain_terms(*st, centred ? &centre : nullptr);
    ASSERT_EQ(first_term_difference(*st, t), "") << step.what;
    if (centred) continue;  // the plain values below are those of terms about 0
    const int N = st->base.N_base;
    std::vector<float> x(N, 0.05f), AV(N, 0.3f);
    const double want = PlainChi2{t, step.K, N}(x.data(), AV.data(), false);
    ASSERT_GE(want, 0.0) << step.what;
    ASSERT_EQ(veryfastf_chi2(*st, x.data(), AV.data(), 0), static_cast<float>(want)) << step.what;
  }
}

// Terms of a series centred away from 0 (two centres: unflagged and flagged
// elements): the centred kernels equal the plain loops bit for bit too.
TEST_P(FastChi2Exactness, CentredTermsEqualThePlainLoopsBitForBit) {
  for (const int N : {1, 9, 17}) {
    auto st = make_synthetic_state({.Nl = 150, .N_base = N, .dl = 20.0f});
    if (limit_instruction_set(*st, GetParam()) != GetParam()) GTEST_SKIP() << "not supported here";
    st->yav_stuff.N_YAV_components = N / 2;
    if (N == 1) {  // a base of one flagged element
      st->yav_stuff.YAV_flag[0] = 1;
      st->yav_stuff.N_YAV_components = 1;
    }
    centre_extinction_series(*st, 1.75f, 3.5f);
    std::vector<float> centre(N);
    for (int j = 0; j < N; ++j) centre[j] = st->yav_stuff.YAV_flag[j] == 1 ? 3.5f : 1.75f;
    for (const int K : {1, 9}) {
      st->rc_av_stuff.NRC_AV = K;
      calc_rc_terms(*st);
      ASSERT_TRUE(st->fast_chi2_scratch.terms_centre.centred);
      const PlainTerms t = plain_terms(*st, &centre);
      const Rapidchi2Record& rc = st->rapidchi2;
      for (int j = 0; j < N; ++j) {
        for (int k = 0; k < K; ++k) ASSERT_EQ(rc.ObsBase(k, j), t.obs_base[k + K * j]) << N << " " << K;
        for (int m = 0; m < N; ++m) {
          for (int k = 0; k < K; ++k) {
            ASSERT_EQ(rc.BaseBase(k, j, m), t.base_base[k + K * (j + N * m)]) << N << " " << K << " " << j << " " << m;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace korvendal
