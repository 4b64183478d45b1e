#include "model/best_fractions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "model/chi2.h"
#include "model/synthesis.h"
#include "model/synthetic_state.h"

namespace korvendal {
namespace {

using testing::make_synthetic_state;

constexpr int kN = 6;

// Limits as the fit sets them: each fraction 0..fn_upp, the sum fn_low..fn_upp.
void set_limits(FitState& st, float fn_low, float fn_upp) {
  for (int j = 0; j < kN; ++j) {
    st.parlimits.par_low[j] = 0.0f;
    st.parlimits.par_upp[j] = fn_upp;
  }
  st.parlimits.par_low[kN + 2] = fn_low;
  st.parlimits.par_upp[kN + 2] = fn_upp;
}

// An observation made exactly from a known mixture at AV 0.3, YAV 0.2:
// the minimum is that mixture, at a chi-square of rounding.
TEST(BestFractions, RecoverTheMixtureAnObservationWasMadeFrom) {
  auto st = make_synthetic_state({.Nl = 400, .N_base = kN});
  set_limits(*st, 0.2f, 1.5f);
  const float truth[kN] = {0.5f, 0.0f, 0.3f, 0.0f, 0.0f, 0.2f};
  float AV_base[kN];
  update_av_array(*st, kN, 0.3f, 0.2f, AV_base);
  calc_fsyn(*st, truth, AV_base, st->obs.f_obs.data());

  const BestFractions b = best_fractions(*st, 0.3f, 0.2f);
  ASSERT_EQ(b.status, BoundedLsqStatus::kSolved);
  for (int j = 0; j < kN; ++j) EXPECT_NEAR(b.x[j], truth[j], 1e-4) << j;
  EXPECT_LT(b.chi2, 1e-6);
  EXPECT_EQ(b.sum_held, 0);
}

// The chi-square it minimises is the exact model's: at any vector it agrees
// with slowf_chi2 to float rounding, and no vector of the box, the
// starting mixture or random ones, lies below the minimum.
TEST(BestFractions, MinimumOfTheExactChi2OverTheBox) {
  auto st = make_synthetic_state({.Nl = 400, .N_base = kN});
  struct Limits {
    float fn_low, fn_upp;
  };
  for (const Limits lim : {Limits{0.5f, 1.5f}, Limits{1.1f, 1.5f}, Limits{0.2f, 0.8f}}) {
    set_limits(*st, lim.fn_low, lim.fn_upp);
    float AV_base[kN];
    update_av_array(*st, kN, 0.25f, 0.4f, AV_base);
    const BestFractions b = best_fractions(*st, AV_base);
    ASSERT_EQ(b.status, BoundedLsqStatus::kSolved);
    const double minimum = b.chi2;
    double sum = 0.0;
    float xf[kN];
    for (int j = 0; j < kN; ++j) {
      sum += b.x[j];
      xf[j] = static_cast<float>(b.x[j]);
    }
    EXPECT_GE(sum, lim.fn_low - 1e-9);
    EXPECT_LE(sum, lim.fn_upp + 1e-9);
    EXPECT_NEAR(exact_fractions_chi2(*st, xf, AV_base), minimum, 1e-5 * minimum);
    EXPECT_NEAR(slowf_chi2(*st, xf, AV_base), minimum, 1e-4 * minimum);

    std::mt19937 gen(3);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    for (int trial = 0; trial < 200; ++trial) {
      float x[kN];
      float s = 0.0f;
      for (float& v : x) s += (v = u(gen));
      const float target = lim.fn_low + u(gen) * (lim.fn_upp - lim.fn_low);
      for (float& v : x) v *= target / s;
      EXPECT_GE(exact_fractions_chi2(*st, x, AV_base), minimum * (1.0 - 1e-12)) << trial;
    }
  }
}

TEST(BestFractions, NegativeFractionsCountAsTheirMagnitudeAndManyExtinctionsAreRefused) {
  auto st = make_synthetic_state({.Nl = 100, .N_base = kN});
  set_limits(*st, 0.5f, 1.5f);
  const float AV_base[kN] = {0.1f, 0.2f, 0.1f, 0.2f, 0.1f, 0.2f};
  const float x[kN] = {0.2f, -0.1f, 0.3f, 0.1f, -0.2f, 0.1f};
  float ax[kN];
  for (int j = 0; j < kN; ++j) ax[j] = std::fabs(x[j]);
  EXPECT_EQ(exact_fractions_chi2(*st, x, AV_base), exact_fractions_chi2(*st, ax, AV_base));
  const float five[kN] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.1f};
  EXPECT_EQ(best_fractions(*st, five).status, BoundedLsqStatus::kBadInput);
}

// A base of n elements with lines at spread wavelengths, and an
// observation made from four of them with a wiggle for noise: a sparse
// minimum, as in real fits where the light sits on a handful of elements.
std::unique_ptr<FitState> sparse_state(int n) {
  auto st = make_synthetic_state({.Nl = 600, .N_base = n, .dl = 5.0f});
  const int held[4] = {n / 7, n / 3, n / 2 + 1, n - 2};
  const float share[4] = {0.4f, 0.3f, 0.2f, 0.1f};
  for (int i = 0; i < st->obs.Nl_obs; ++i) {
    const float l = st->obs.l_obs[i];
    for (int j = 0; j < n; ++j) {
      const float centre = 3850.0f + 2900.0f * static_cast<float>(j) / static_cast<float>(n);
      const float x = (l - centre) / 15.0f;
      const float slope = 1.0f + 0.3f * static_cast<float>(j % 5) * (l - 5300.0f) / 3000.0f;
      st->base.f_base[base_index(j, i)] = slope * (1.0f - 0.4f * std::exp(-0.5f * x * x));
    }
    float model = 0.0f;
    for (int h = 0; h < 4; ++h)
      model += share[h] * st->base.f_base[base_index(held[h], i)] * std::pow(10.0f, st->red_factor.red_term[i] * 0.3f);
    st->obs.f_obs[i] = model * (1.0f + 0.01f * std::sin(0.9f * static_cast<float>(i)));
    st->obs.wei_obs[i] = i % 41 == 3 ? 0.0f : 50.0f / st->obs.f_obs[i];
  }
  return st;
}

// The working set reaches the whole-base minimum, to rounding, from any
// start (none, the right elements, wrong ones, all), whether the sum of the
// fractions is free or held at either limit; the reduced gradient it
// hands back is zero on the free elements and not below zero elsewhere.
TEST(BestFractions, WorkingSetEndsAtTheWholeBaseMinimum) {
  struct Case {
    int n;
    float fn_low, fn_upp;
    const char* start;  // "none", "right", "wrong", "all"
  };
  const Case cases[] = {
      {10, 0.2f, 1.5f, "none"},    {10, 0.2f, 1.5f, "wrong"},  {10, 0.2f, 0.7f, "right"},
      {156, 0.2f, 1.5f, "none"},   {156, 0.2f, 1.5f, "right"}, {156, 0.2f, 1.5f, "wrong"},
      {156, 0.2f, 1.5f, "all"},    {156, 0.2f, 0.7f, "right"}, {156, 1.2f, 1.5f, "wrong"},
      {156, 0.2f, 0.7f, "none"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << k.n << " elements, sum " << k.fn_low << ".." << k.fn_upp << ", start "
                                    << k.start);
    auto st = sparse_state(k.n);
    for (int j = 0; j < k.n; ++j) {
      st->parlimits.par_low[j] = 0.0f;
      st->parlimits.par_upp[j] = k.fn_upp;
    }
    st->parlimits.par_low[k.n + 2] = k.fn_low;
    st->parlimits.par_upp[k.n + 2] = k.fn_upp;
    std::vector<float> AV_base(k.n);
    update_av_array(*st, k.n, 0.3f, 0.1f, AV_base.data());

    const BestFractions whole = best_fractions(*st, AV_base.data());
    ASSERT_EQ(whole.status, BoundedLsqStatus::kSolved);
    const std::vector<double> x_whole(whole.x, whole.x + k.n);
    const double chi2_whole = whole.chi2;
    const int n_free = whole.n_free, sum_held = whole.sum_held;

    std::vector<int> start;
    const std::string kind = k.start;
    for (int j = 0; j < k.n; ++j) {
      if (kind == "all" || (kind == "right" && x_whole[j] != 0.0) ||
          (kind == "wrong" && x_whole[j] == 0.0 && j % 3 == 0))
        start.push_back(j);
    }
    const BestFractions ws = best_fractions_working_set(*st, AV_base.data(), start.data(), int(start.size()));
    ASSERT_EQ(ws.status, BoundedLsqStatus::kSolved);
    ASSERT_NE(ws.reduced_gradient, nullptr);
    EXPECT_GE(ws.rounds, 1);
    EXPECT_NEAR(ws.chi2, chi2_whole, 1e-12 * chi2_whole);
    EXPECT_EQ(ws.n_free, n_free);
    EXPECT_EQ(ws.sum_held, sum_held);
    // The solver's tolerance is 1e-12 n (max c_j + max G_jj x_max): of the
    // order of 1e-12 n times the data's squared norm.
    double data = 0.0;
    for (int i = 0; i < st->obs.Nl_obs; ++i) {
      const double wf = double(st->obs.wei_obs[i]) * st->obs.f_obs[i];
      data += wf * wf;
    }
    const double tol = 1e-11 * k.n * data;
    for (int j = 0; j < k.n; ++j) {
      EXPECT_NEAR(ws.x[j], x_whole[j], 1e-7) << j;
      if (ws.x[j] > 0.0 && ws.x[j] < k.fn_upp) EXPECT_LE(std::fabs(ws.reduced_gradient[j]), tol) << j;
      else EXPECT_GE(ws.reduced_gradient[j], -tol) << j;
    }
  }
}

}  // namespace
}  // namespace korvendal
