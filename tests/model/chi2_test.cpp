/*
 * Checks the exact chi-square and the mean deviation against sums worked out in the tests
 * themselves. Most tests share a fixture whose light fractions and per-element extinctions feed
 * both the model spectrum and the chi-square under test, so the two sides must get the same
 * inputs. The last test fills three pixels by hand instead.
 */
#include "model/chi2.h"

#include <gtest/gtest.h>

#include <vector>

#include "model/synthesis.h"
#include "model/synthetic_state.h"

namespace korvendal {
namespace {

using testing::make_synthetic_state;

class SlowChi2 : public ::testing::Test {
 protected:
  std::unique_ptr<FitState> st = make_synthetic_state({.Nl = 200, .N_base = 4, .l_first = 4000.0f, .dl = 4.0f});
  float x[4] = {0.3f, -0.2f, 0.25f, 0.2f};
  float AV_base[4] = {0.3f, 0.6f, 0.3f, 0.6f};
};

TEST_F(SlowChi2, IsTheWeightedSumOfSquaredResiduals) {
  std::vector<float> f_syn(st->obs.Nl_obs);
  calc_fsyn(*st, x, AV_base, f_syn.data());
  double expected = 0.0;
  for (int i = 0; i < st->obs.Nl_obs; ++i) {
    // The weight multiplies the residual before squaring, so it enters chi-square as its square.
    const double r = (static_cast<double>(f_syn[i]) - st->obs.f_obs[i]) * st->obs.wei_obs[i];
    expected += r * r;
  }
  EXPECT_NEAR(slowf_chi2(*st, x, AV_base), expected, 1e-5 * expected);
}

TEST_F(SlowChi2, PixelsOfZeroWeightCountForNothing) {
  std::vector<float> f_syn(st->obs.Nl_obs);
  calc_fsyn(*st, x, AV_base, f_syn.data());
  const float chi2 = slowf_chi2(*st, x, AV_base);
  const float adev = f_adev(*st, f_syn.data());
  // The test relies on pixel 5 being masked; with any weight, tripling its flux would change both
  // results.
  ASSERT_EQ(st->obs.wei_obs[5], 0.0f);
  st->obs.f_obs[5] *= 3.0f;
  EXPECT_EQ(slowf_chi2(*st, x, AV_base), chi2);
  EXPECT_EQ(f_adev(*st, f_syn.data()), adev);
}

TEST_F(SlowChi2, BroadenedChi2UsesTheBroadenedModel) {
  const int N = st->obs.Nl_obs;
  std::vector<float> model(N);
  kcalc_fsyn(*st, N, x, AV_base, 80.0f, 120.0f, model.data());
  float expected = 0.0f;
  for (int i = 0; i < N; ++i) {
    const float d = model[i] - st->obs.f_obs[i];
    const float w = st->obs.wei_obs[i];
    // Single precision and this order of products matter, because the comparison below is exact
    // and regrouping could change the last bits.
    expected = expected + d * (d * w) * w;
  }
  EXPECT_EQ(fk_chi2(*st, x, AV_base, 80.0f, 120.0f), expected);
  EXPECT_NE(fk_chi2(*st, x, AV_base, 80.0f, 120.0f), slowf_chi2(*st, x, AV_base));

  // With this flag set, the two broadening arguments no longer affect the result.
  st->IsThisAnFXKFit = 1;
  EXPECT_EQ(fk_chi2(*st, x, AV_base, 80.0f, 120.0f), slowf_chi2(*st, x, AV_base));
}

TEST_F(SlowChi2, ParameterVectorEntryAppliesYavToFlaggedElementsAndIgnoresFn) {
  // Flags of the synthetic base: elements 1 and 3 (counted from 0) take YAV.
  const float par[] = {0.3f, -0.2f, 0.25f, 0.2f, 0.3f, 0.3f, 1.0f};
  // Entries 4 and 5 are AV and YAV: flagged elements get 0.3 + 0.3 = 0.6, which reproduces
  // AV_base.
  const float chi2 = fpar_slowchi2(*st, 7, par);
  EXPECT_EQ(chi2, slowf_chi2(*st, x, AV_base));
  const float par_other_fn[] = {0.3f, -0.2f, 0.25f, 0.2f, 0.3f, 0.3f, 0.1f};
  EXPECT_EQ(fpar_slowchi2(*st, 7, par_other_fn), chi2);
}

TEST(FAdev, MeanAbsoluteRelativeDeviationInPercentOverWeightedPixels) {
  auto st = make_fit_state();
  st->obs.Nl_obs = 3;
  const float f_obs[] = {2.0f, 4.0f, 1.0f};
  const float wei[] = {1.0f, 1.0f, 0.0f};
  for (int i = 0; i < 3; ++i) {
    st->obs.f_obs[i] = f_obs[i];
    st->obs.wei_obs[i] = wei[i];
  }
  const float f_syn[] = {2.2f, 3.0f, 100.0f};
  // The deviations are 0.2/2 = 10% and 1/4 = 25%; the zero-weight pixel is left out of the divisor
  // too, giving 17.5.
  EXPECT_NEAR(f_adev(*st, f_syn), (10.0f + 25.0f) / 2.0f, 1e-4f);
}

}  // namespace
}  // namespace korvendal
