#include "results/certificate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <vector>

#include "model/broadening.h"
#include "model/synthesis.h"
#include "model/synthetic_state.h"

namespace korvendal {
namespace {

using testing::make_synthetic_state;

constexpr int kN = 6;
constexpr float kTruth[kN] = {0.4f, 0.2f, 0.25f, 0.0f, 0.15f, 0.0f};
constexpr float kV0 = 30.0f, kVd = 120.0f, kAV = 0.3f, kYAV = 0.1f;

// A galaxy made from a known mixture, reddened and broadened, with a
// deterministic wiggle of `wiggle` standing in for noise; the base held
// unbroadened as after a fit.
std::unique_ptr<FitState> galaxy(float wiggle) {
  auto st = make_synthetic_state({.Nl = 1500, .N_base = kN, .l_first = 3800.0f, .dl = 2.0f});
  // Elements with many narrow lines (3 A, about 160 km/s), so that the
  // kinematics are well measured.
  for (int i = 0; i < st->obs.Nl_obs; ++i) {
    const float l = st->obs.l_obs[i];
    for (int j = 0; j < kN; ++j) {
      float f = 1.0f + 0.2f * static_cast<float>(j - 2) * (l - 5300.0f) / 1500.0f;
      for (int k = 0; k < 40; ++k) {
        const float centre = 3850.0f + 73.0f * static_cast<float>(k) + 11.0f * static_cast<float>(j);
        const float u = (l - centre) / 3.0f;
        f *= 1.0f - (0.2f + 0.03f * static_cast<float>((j + k) % 4)) * std::exp(-0.5f * u * u);
      }
      st->base.f_base[base_index(j, i)] = f;
    }
  }
  st->yav_stuff.N_YAV_components = 3;
  for (int j = 0; j < kN; ++j) {
    st->parlimits.par_low[j] = 0.0f;
    st->parlimits.par_upp[j] = 1.5f;
  }
  st->parlimits.par_low[kN + 2] = 0.5f;
  st->parlimits.par_upp[kN + 2] = 1.5f;
  for (int i = 0; i < st->obs.Nl_obs; ++i)
    for (int j = 0; j < kN; ++j) st->obase.f_obase[base_index(j, i)] = st->base.f_base[base_index(j, i)];
  float AV_base[kN];
  update_av_array(*st, kN, kAV, kYAV, AV_base);
  kcalc_fsyn(*st, st->obs.Nl_obs, kTruth, AV_base, kV0, kVd, st->obs.f_obs.data());
  for (int i = 0; i < st->obs.Nl_obs; ++i) {
    st->obs.f_obs[i] *= 1.0f + wiggle * std::sin(0.7f * static_cast<float>(i));
    st->obs.wei_obs[i] = i % 37 == 5 ? 0.0f : 30.0f / st->obs.f_obs[i];
  }
  return st;
}

struct Scratch {
  std::unique_ptr<CertificateScratch> w = std::make_unique<CertificateScratch>();
};

TEST(Certificate, AtTheTruthNothingIsLeftToGainAndTheBaseIsHandedBackUnbroadened) {
  auto st = galaxy(0.0f);
  Scratch s;
  const Certificate& c = compute_certificate(*st, *s.w, "FIT", false, kTruth, kAV, kYAV, kV0, kVd);
  ASSERT_EQ(c.status, BoundedLsqStatus::kSolved);
  EXPECT_LT(c.chi2_min, 0.05);
  EXPECT_GE(c.delta_chi2_x, -1e-9 * c.chi2_fit);
  EXPECT_LT(c.delta_chi2_x, 0.05);
  ASSERT_EQ(c.n_par, 4);
  EXPECT_TRUE(c.definite);
  EXPECT_LT(c.delta_chi2_joint, 0.05);
  for (int a = 0; a < c.n_par; ++a) EXPECT_TRUE(std::isfinite(c.sigma[a]) && c.sigma[a] > 0.0) << a;
  for (int i = 0; i < st->obs.Nl_obs; ++i)
    for (int j = 0; j < kN; ++j)
      ASSERT_EQ(st->base.f_base[base_index(j, i)], st->obase.f_obase[base_index(j, i)]) << i << " " << j;
}

// A fit that stopped short in the fractions and in v0: the
// certificate says how far, and the profile's Newton step points back to
// the truth.
TEST(Certificate, AFitShortOfTheMinimumShowsItsGapAndTheWayBack) {
  auto st = galaxy(0.0f);
  Scratch s;
  const float x_fit[kN] = {0.3f, 0.1f, 0.3f, 0.1f, 0.2f, 0.0f};
  const Certificate& c =
      compute_certificate(*st, *s.w, "FIT", false, x_fit, kAV, kYAV, kV0 + 25.0f, kVd);
  ASSERT_EQ(c.status, BoundedLsqStatus::kSolved);
  EXPECT_GT(c.delta_chi2_x, 10.0);
  EXPECT_NEAR(c.chi2_fit - c.delta_chi2_x, c.chi2_min, 1e-9 * c.chi2_fit);
  ASSERT_TRUE(c.definite);
  EXPECT_GT(c.delta_chi2_joint, 1.0);
  EXPECT_LT(c.chi2_profile_lowest, c.chi2_min);
  // Newton step -H^-1 g = -covariance g / 2, for v0 (index 0).
  double step = 0.0;
  for (int b = 0; b < 4; ++b) step -= 0.5 * c.covariance[b] * c.gradient[b];
  EXPECT_LT(step, -15.0);
  EXPECT_GT(step, -35.0);
}

// Formal errors follow the weights (twice the weights, half the error);
// the errors scaled by the reduced chi-square do not depend on them.
TEST(Certificate, FormalErrorsFollowTheWeightsScaledOnesDoNot) {
  auto st = galaxy(0.01f);
  Scratch s;
  const Certificate a = compute_certificate(*st, *s.w, "FIT", false, kTruth, kAV, kYAV, kV0, kVd);
  for (int i = 0; i < st->obs.Nl_obs; ++i) st->obs.wei_obs[i] *= 2.0f;
  const Certificate b = compute_certificate(*st, *s.w, "FIT", false, kTruth, kAV, kYAV, kV0, kVd);
  ASSERT_TRUE(a.definite && b.definite);
  EXPECT_NEAR(b.chi2_red, 4.0 * a.chi2_red, 1e-6 * b.chi2_red);
  for (int k = 0; k < 4; ++k) {
    EXPECT_NEAR(b.sigma[k], 0.5 * a.sigma[k], 0.05 * a.sigma[k]) << k;
    EXPECT_NEAR(b.sigma_scaled[k], a.sigma_scaled[k], 0.1 * a.sigma_scaled[k]) << k;
  }
}

// Fixed kinematics: the base is used as it stands and only the extinctions
// are profiled; the file lists what was profiled.
TEST(Certificate, FixedKinematicsProfilesTheExtinctionsOnlyAndTheFileSaysSo) {
  auto st = galaxy(0.01f);
  // The base broadened once and for all, as a fixed-kinematics fit holds it.
  const int Nl = st->obs.Nl_obs;
  std::vector<float> in(Nl), out(Nl);
  for (int j = 0; j < kN; ++j) {
    for (int i = 0; i < Nl; ++i) in[i] = st->obase.f_obase[base_index(j, i)];
    gausssmooth(*st, Nl, st->obs.l_obs.data(), in.data(), kV0, kVd, st->n_gauss, Nl, st->obs.l_obs.data(),
                out.data());
    for (int i = 0; i < Nl; ++i) st->base.f_base[base_index(j, i)] = st->obase.f_obase[base_index(j, i)] = out[i];
  }
  Scratch s;
  const Certificate& c = compute_certificate(*st, *s.w, "FXK", true, kTruth, kAV, kYAV, kV0, kVd);
  EXPECT_EQ(c.n_par, 2);
  EXPECT_EQ(c.broadenings, 0);
  EXPECT_TRUE(c.definite);
  EXPECT_GE(c.delta_chi2_x, -1e-9 * c.chi2_fit);
  EXPECT_EQ(st->base.f_base[base_index(kN - 1, 100)], out[100]);
  std::ostringstream text;
  write_certificate(text, c, "out/galaxy.out");
  const std::string t = text.str();
  EXPECT_NE(t.find("\nmode FXK\n"), std::string::npos);
  EXPECT_NE(t.find("\nprofiled AV YAV\n"), std::string::npos);
  EXPECT_NE(t.find("# Certificate of the fit in out/galaxy.out\n"), std::string::npos);
  EXPECT_EQ(certificate_name("out/galaxy.out"), "out/galaxy.out.cert");
}

// With no light on the elements that take YAV the profile is flat in YAV:
// its error is infinite, and the others are still given.
TEST(Certificate, AParameterTheProfileDoesNotFeelHasNoErrorTheOthersKeepTheirs) {
  auto st = galaxy(0.01f);
  for (int j = 0; j < kN; ++j) st->yav_stuff.YAV_flag[j] = j == 3 ? 1 : 0;
  Scratch s;
  const Certificate& c = compute_certificate(*st, *s.w, "FIT", false, kTruth, kAV, kYAV, kV0, kVd);
  ASSERT_EQ(c.n_par, 4);
  EXPECT_TRUE(c.flat[3]);
  EXPECT_TRUE(std::isinf(c.sigma[3]));
  EXPECT_TRUE(c.definite);
  for (int a = 0; a < 3; ++a) EXPECT_TRUE(std::isfinite(c.sigma[a]) && c.sigma[a] > 0.0) << a;
}

}  // namespace
}  // namespace korvendal
