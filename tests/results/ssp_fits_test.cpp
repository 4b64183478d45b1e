#include "results/ssp_fits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "model/broadening.h"
#include "run/run_state.h"

namespace korvendal {
namespace {

constexpr int kPixels = 200;

// A spectrum of 200 pixels with a sloping extinction term and two base
// elements: a smooth one and one with a deep absorption line. Two pixels
// carry no weight and absurd fluxes, which no fit may notice.
class SingleElementFits : public ::testing::Test {
 protected:
  void SetUp() override {
    st->obs.Nl_obs = kPixels;
    st->base.N_base = 2;
    st->n_gauss = 31;
    for (int i = 0; i < kPixels; ++i) {
      st->obs.l_obs[i] = 4000.0f + 2.0f * i;
      st->obs.wei_obs[i] = 1.0f;
      st->red_factor.red_term[i] = -0.3f + 0.003f * i;
      st->base.f_base[base_index(0, i)] = 1.0f + 0.3f * std::sin(0.2f * i);
      const float d = (i - 100) / 4.0f;
      st->base.f_base[base_index(1, i)] = 1.0f - 0.5f * std::exp(-d * d);
    }
    st->obs.wei_obs[10] = 0.0f;
    st->obs.wei_obs[150] = 0.0f;
  }

  // Observed flux: element j scaled by x and dimmed by AV; pixels 10 and 150
  // are then spoiled.
  void observe(const float* element, float x, float AV) {
    for (int i = 0; i < kPixels; ++i)
      st->obs.f_obs[i] = x * std::pow(10.0f, AV * st->red_factor.red_term[i]) * element[i];
    st->obs.f_obs[10] = 1e6f;
    st->obs.f_obs[150] = -1e6f;
  }

  std::vector<float> element(int j) const {
    std::vector<float> f(kPixels);
    for (int i = 0; i < kPixels; ++i) f[i] = st->base.f_base[base_index(j, i)];
    return f;
  }

  std::unique_ptr<FitState> st = make_run_state();
  SspStatistics stats;
};

TEST_F(SingleElementFits, ChiSquareUsesTheLeastSquaresScaleOfTheWeightedPixels) {
  const std::vector<float> f = element(0);
  observe(f.data(), 0.7f, 0.4f);
  for (int i = 0; i < kPixels; ++i) st->ssp_chi2_stuff.f_SSP[i] = f[i];
  const float AV = 0.1f;

  double S1 = 0, S2 = 0;
  for (int i = 0; i < kPixels; ++i) {
    const double w = st->obs.wei_obs[i];
    if (w <= 0) continue;
    const double m = std::pow(10.0, AV * st->red_factor.red_term[i]) * f[i];
    S1 += w * w * m * st->obs.f_obs[i];
    S2 += w * w * m * m;
  }
  const double scale = S1 / S2;
  double chi2 = 0;
  for (int i = 0; i < kPixels; ++i) {
    const double w = st->obs.wei_obs[i];
    if (w <= 0) continue;
    const double r = (st->obs.f_obs[i] - scale * std::pow(10.0, AV * st->red_factor.red_term[i]) * f[i]) * w;
    chi2 += r * r;
  }
  EXPECT_NEAR(f_ssp_chi2_av(*st, AV), chi2, 1e-4 * chi2);
  EXPECT_NEAR(st->ssp_chi2_stuff.SSP_x, scale, 1e-5);
  for (int i = 0; i < kPixels; ++i) ASSERT_EQ(st->ssp_chi2_stuff.f_SSP[i], f[i]);
}

TEST_F(SingleElementFits, NoPixelsGiveNoScaleAndZeroChiSquare) {
  st->obs.Nl_obs = 0;
  EXPECT_EQ(f_ssp_chi2_av(*st, 0.3f), 0.0f);
  EXPECT_TRUE(std::isnan(st->ssp_chi2_stuff.SSP_x));
}

// The best AV of a single-element fit stays within the configured limits;
// equal limits fix it.
TEST_F(SingleElementFits, BestExtinctionIsTheMinimumClampedToTheLimits) {
  st->IsThisAnFXKFit = 1;  // f_base already holds the spectra to fit
  const std::vector<float> f = element(0);
  observe(f.data(), 0.7f, 0.4f);
  struct Case {
    float AV_low, AV_upp, expected;
  };
  for (const Case c : {Case{0.0f, 1.0f, 0.4f}, Case{0.0f, 0.2f, 0.2f}, Case{0.6f, 1.0f, 0.6f},
                       Case{0.5f, 0.5f, 0.5f}}) {
    SCOPED_TRACE(testing::Message() << "limits " << c.AV_low << " .. " << c.AV_upp);
    calc_ssp_statistics(*st, 1, 0.0f, 0.0f, c.AV_low, c.AV_upp, stats);
    EXPECT_NEAR(stats.SSP_AV[0], c.expected, 2e-3);
    // The figures are those of the fit at the reported AV.
    for (int i = 0; i < kPixels; ++i) st->ssp_chi2_stuff.f_SSP[i] = f[i];
    EXPECT_FLOAT_EQ(stats.SSP_chi2[0], f_ssp_chi2_av(*st, stats.SSP_AV[0]));
    EXPECT_FLOAT_EQ(stats.SSP_x[0], st->ssp_chi2_stuff.SSP_x);
    if (c.expected == 0.4f) {
      EXPECT_NEAR(stats.SSP_x[0], 0.7f, 2e-3);
      EXPECT_LT(stats.SSP_adev[0], 0.1f);
    } else {
      EXPECT_GT(stats.SSP_adev[0], 0.1f);
    }
  }
}

TEST_F(SingleElementFits, ElementsAreBroadenedToTheFinalKinematics) {
  const std::vector<float> f = element(1);
  std::vector<float> broadened(kPixels);
  gausssmooth(*st, kPixels, st->obs.l_obs.data(), f.data(), 120.0f, 200.0f, st->n_gauss, kPixels,
              st->obs.l_obs.data(), broadened.data());
  observe(broadened.data(), 0.5f, 0.25f);

  calc_ssp_statistics(*st, 2, 120.0f, 200.0f, 0.0f, 1.0f, stats);
  EXPECT_NEAR(stats.SSP_AV[1], 0.25f, 2e-3);
  EXPECT_NEAR(stats.SSP_x[1], 0.5f, 2e-3);
  EXPECT_LT(stats.SSP_adev[1], 0.1f);
  // The unbroadened line would not fit this well.
  for (int i = 0; i < kPixels; ++i) st->ssp_chi2_stuff.f_SSP[i] = f[i];
  EXPECT_GT(f_ssp_chi2_av(*st, 0.25f), 100.0f * stats.SSP_chi2[1] + 1e-3f);
  // The other element is fitted too, just badly.
  EXPECT_GT(stats.SSP_adev[0], 1.0f);
}

// The elements are broadened a block at a time: with more elements than a
// block each fit is still that of its own element broadened alone (the
// figures of a fixed-kinematics fit of the elements broadened one by one).
TEST_F(SingleElementFits, ElementsOfEveryBlockAreFittedBroadenedAlone) {
  constexpr int kElements = kBroadeningBlock + 6;
  st->base.N_base = kElements;
  for (int j = 0; j < kElements; ++j)
    for (int i = 0; i < kPixels; ++i) {
      const float d = (i - 60 - j) / 3.0f;
      st->base.f_base[base_index(j, i)] = 1.0f + 0.01f * j - (0.2f + 0.005f * j) * std::exp(-d * d);
    }
  const std::vector<float> observed = element(kElements - 3);
  observe(observed.data(), 0.5f, 0.25f);
  const std::vector<float> unbroadened(st->base.f_base.begin(), st->base.f_base.end());

  std::vector<float> alone(kPixels);
  for (int j = 0; j < kElements; ++j) {
    const std::vector<float> f = element(j);
    gausssmooth(*st, kPixels, st->obs.l_obs.data(), f.data(), 120.0f, 200.0f, st->n_gauss, kPixels,
                st->obs.l_obs.data(), alone.data());
    for (int i = 0; i < kPixels; ++i) st->base.f_base[base_index(j, i)] = alone[i];
  }
  st->IsThisAnFXKFit = 1;
  SspStatistics one_by_one;
  calc_ssp_statistics(*st, kElements, 120.0f, 200.0f, 0.0f, 1.0f, one_by_one);

  std::copy(unbroadened.begin(), unbroadened.end(), st->base.f_base.begin());
  st->IsThisAnFXKFit = 0;
  calc_ssp_statistics(*st, kElements, 120.0f, 200.0f, 0.0f, 1.0f, stats);
  for (int j = 0; j < kElements; ++j) {
    ASSERT_EQ(stats.SSP_AV[j], one_by_one.SSP_AV[j]) << "element " << j;
    ASSERT_EQ(stats.SSP_chi2[j], one_by_one.SSP_chi2[j]) << "element " << j;
    ASSERT_EQ(stats.SSP_x[j], one_by_one.SSP_x[j]) << "element " << j;
    ASSERT_EQ(stats.SSP_adev[j], one_by_one.SSP_adev[j]) << "element " << j;
  }
}

TEST_F(SingleElementFits, NoWeightedPixelEndsAtTheLowerLimit) {
  st->IsThisAnFXKFit = 1;
  for (int i = 0; i < kPixels; ++i) st->obs.wei_obs[i] = 0.0f;
  calc_ssp_statistics(*st, 2, 0.0f, 0.0f, 0.1f, 1.0f, stats);
  for (int j = 0; j < 2; ++j) {
    EXPECT_EQ(stats.SSP_AV[j], 0.1f);
    EXPECT_EQ(stats.SSP_chi2[j], 0.0f);
    EXPECT_TRUE(std::isnan(stats.SSP_x[j]));
  }
}

}  // namespace
}  // namespace korvendal
