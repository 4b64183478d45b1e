#include "model/best_fractions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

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

}  // namespace
}  // namespace korvendal
