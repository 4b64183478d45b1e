/*
 * Checks that minimising chi2 over one kinematic parameter at a time recovers a known shift and
 * dispersion. The fixture stores a sharp spectrum in the golden-search record and its broadened
 * copy as the observation. Each test first writes the held parameter into that record, because the
 * chi2 functions take only the varied one as an argument. The state is shared by the whole suite,
 * so a test must undo its changes to the observation.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "model/broadening.h"
#include "run/run_state.h"
#include "sampler/kinematic_chi2.h"
#include "sampler/line_search.h"

namespace korvendal {
namespace {

constexpr int kPixels = 1001;
constexpr float kTrueV0 = 60.0f;
constexpr float kTrueVd = 150.0f;

// A continuum with three absorption lines as the unbroadened model, and as
// the observation the same model broadened to known kinematics.
class KinematicChi2Test : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    st_ = make_run_state();
    FitState& st = *st_;
    st.n_gauss = 61;
    GoldensearchAuxRecord& g = st.goldensearch_aux;
    g.Nl_golden = kPixels;
    st.obs.Nl_obs = kPixels;
    const float centres[] = {4200.0f, 4500.0f, 4800.0f};
    for (int i = 0; i < kPixels; ++i) {
      const float l = 4000.0f + static_cast<float>(i);
      float f = 1.0f;
      // The variance of 4 gives each line a sigma of 2, far below the 300 between centres, so the
      // lines do not overlap and the flux falls to 0.4 at each centre.
      for (float c : centres) f -= 0.6f * std::exp(-0.5f * (l - c) * (l - c) / 4.0f);
      g.l_golden[i] = l;
      g.f_golden[i] = f;
      st.obs.l_obs[i] = l;
      st.obs.wei_obs[i] = 1.0f;
    }
    gausssmooth(st, kPixels, g.l_golden.data(), g.f_golden.data(), kTrueV0, kTrueVd, st.n_gauss,
                kPixels, st.obs.l_obs.data(), st.obs.f_obs.data());
  }
  static void TearDownTestSuite() { st_.reset(); }
  FitState& st() { return *st_; }

 private:
  static std::unique_ptr<FitState> st_;
};
std::unique_ptr<FitState> KinematicChi2Test::st_;

TEST_F(KinematicChi2Test, SearchesRecoverTheKinematics) {
  // The way the fit loop uses them: the dispersion from (0, 500) with the
  // shift held, then the shift from (-300, 300) with the dispersion held.
  st().goldensearch_aux.v0_golden = kTrueV0;
  float ax = 0.0f, bx = 500.0f, cx, fa, fb, fc, xmin;
  mnbrak(st(), ax, bx, cx, fa, fb, fc, fun_vd_chi2);
  float fmin = golden(st(), ax, bx, cx, fun_vd_chi2, 1e-6f, xmin);
  // Chi2 is even in the dispersion, so the search may settle on -150 as well as 150.
  EXPECT_NEAR(std::fabs(xmin), kTrueVd, 0.5f);
  EXPECT_LT(fmin, 1e-6f);

  st().goldensearch_aux.vd_golden = kTrueVd;
  ax = -300.0f;
  bx = 300.0f;
  mnbrak(st(), ax, bx, cx, fa, fb, fc, fun_v0_chi2);
  fmin = golden(st(), ax, bx, cx, fun_v0_chi2, 1e-6f, xmin);
  EXPECT_NEAR(xmin, kTrueV0, 0.5f);
  EXPECT_LT(fmin, 1e-6f);
  // The added 1e-3 keeps this bound meaningful when fmin is 0.
  EXPECT_GT(fun_v0_chi2(st(), 0.0f), 100.0f * fmin + 1e-3f);
}

TEST_F(KinematicChi2Test, DispersionEntersByItsMagnitude) {
  st().goldensearch_aux.v0_golden = 0.0f;
  EXPECT_EQ(fun_vd_chi2(st(), -100.0f), fun_vd_chi2(st(), 100.0f));
  // Rules out the equality above holding merely because both values are zero.
  EXPECT_GT(fun_vd_chi2(st(), 100.0f), 0.0f);
}

TEST_F(KinematicChi2Test, MaskedPixelsAddNothing) {
  FitState& s = st();
  s.goldensearch_aux.vd_golden = 80.0f;
  const float before = fun_v0_chi2(s, 10.0f);
  const int i = 500;  // at the middle line, where the model misfits
  const float f_keep = s.obs.f_obs[i];
  s.obs.wei_obs[i] = 0.0f;
  const float masked = fun_v0_chi2(s, 10.0f);
  // NaN times a zero weight is still NaN, so equality here proves the pixel is skipped and not
  // just multiplied by 0.
  s.obs.f_obs[i] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(fun_v0_chi2(s, 10.0f), masked);
  s.obs.f_obs[i] = f_keep;
  s.obs.wei_obs[i] = 1.0f;
  EXPECT_LT(masked, before);
}

}  // namespace
}  // namespace korvendal
