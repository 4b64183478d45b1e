/*
 * Compares the chi-square computed from a truncated series in the extinction with the direct sum.
 * calc_rc_terms builds the terms from the spectrum, weights and base for the series length in
 * NRC_AV, and veryfastf_chi2 evaluates them for given fractions and extinctions, so the terms come
 * first. Mode 0 works out the extinction factors and leaves them in the state; mode 1 reuses them
 * and is valid only while terms and extinctions are unchanged. The later tests cover one element,
 * an empty grid, the cap on the length and the retry after a negative value.
 */
#include "model/fast_chi2.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "model/chi2.h"
#include "model/synthesis.h"
#include "model/synthetic_state.h"
#include "textio/free_format.h"

namespace korvendal {
namespace {

using testing::CoutCapture;
using testing::make_synthetic_state;

// The fast chi-square is a difference of large double sums built from float
// products: it matches the slow one to float precision of its terms.
double float_precision_of(const FitState& st, float chi2) {
  // The tolerance scales with the terms that cancel, not with the result: a chi-square near 0
  // still carries the rounding of RC_ObsObs. 4e-7 is a little over three float epsilons.
  return 4e-7 * (st.rapidchi2.RC_ObsObs + chi2);
}

class FastChi2 : public ::testing::Test {
 protected:
  static constexpr int N_base = 6;
  std::unique_ptr<FitState> st = make_synthetic_state({.N_base = N_base});
  std::vector<float> x = {0.2f, -0.1f, 0.25f, 0.15f, 0.1f, 0.2f};
  std::vector<float> AV_base = std::vector<float>(N_base);

  // Terms depend on the series length, so they are rebuilt for K before the evaluation. The
  // default mode 0 also fills the cache that later mode 1 calls in a test read.
  float fast(int K, int i_mode = 0) {
    st->rc_av_stuff.NRC_AV = K;
    calc_rc_terms(*st);
    return veryfastf_chi2(*st, x.data(), AV_base.data(), i_mode);
  }
};

TEST_F(FastChi2, WithoutExtinctionEqualsTheSlowChi2ForAnyNumberOfTerms) {
  // With A = 0 every power of A beyond the zeroth vanishes, so even a single term gives the whole
  // series.
  update_av_array(*st, N_base, 0.0f, 0.0f, AV_base.data());
  const float slow = slowf_chi2(*st, x.data(), AV_base.data());
  for (const int K : {1, 2, 5, 20}) {
    const float chi2 = fast(K);
    EXPECT_NEAR(chi2, slow, float_precision_of(*st, slow)) << K << " terms";
  }
}

TEST_F(FastChi2, WithExtinctionConvergesToTheSlowChi2AsTermsAreAdded) {
  update_av_array(*st, N_base, 1.0f, 0.5f, AV_base.data());
  const float slow = slowf_chi2(*st, x.data(), AV_base.data());
  // (Two terms would come out negative here and be raised to three.)
  std::vector<double> error;
  for (const int K : {1, 3, 5, 8}) error.push_back(std::fabs(fast(K) - slow));
  for (std::size_t n = 1; n < error.size(); ++n) EXPECT_LT(error[n], error[n - 1]) << "step " << n;
  // Guards the comparison above: one term must be off by more than 1 percent, otherwise the
  // falling errors could be mere rounding.
  EXPECT_GT(error[0], 1e-2 * slow);
  for (const int K : {12, 20}) {
    const float chi2 = fast(K);
    EXPECT_NEAR(chi2, slow, float_precision_of(*st, slow)) << K << " terms";
  }
}

TEST_F(FastChi2, CachedEvaluationRepeatsTheFullOne) {
  update_av_array(*st, N_base, 0.8f, 0.3f, AV_base.data());
  const float full = fast(10);
  EXPECT_EQ(veryfastf_chi2(*st, x.data(), AV_base.data(), 1), full);

  // Only x is new: the cache still describes these extinctions.
  std::vector<float> x_other = {0.05f, 0.3f, 0.1f, 0.2f, 0.25f, 0.1f};
  const float cached = veryfastf_chi2(*st, x_other.data(), AV_base.data(), 1);
  const float recomputed = veryfastf_chi2(*st, x_other.data(), AV_base.data(), 0);
  EXPECT_EQ(cached, recomputed);
  EXPECT_NE(cached, full);
}

TEST_F(FastChi2, NegativeFractionCountsAsItsAbsoluteValue) {
  update_av_array(*st, N_base, 0.5f, 0.2f, AV_base.data());
  const float with_negative = fast(10);
  // Only signs in x change here, so the factors cached by fast(10) still apply and the mode 1 call
  // below is legitimate.
  for (float& xj : x) xj = std::fabs(xj);
  EXPECT_EQ(veryfastf_chi2(*st, x.data(), AV_base.data(), 0), with_negative);
  EXPECT_EQ(veryfastf_chi2(*st, x.data(), AV_base.data(), 1), with_negative);
}

TEST_F(FastChi2, ParameterVectorEntryMatchesTheSlowOneAndIgnoresFn) {
  std::vector<float> par = x;
  // Layout is the six fractions, then AV, YAV and fn. Only fn changes before the second call, so
  // its cached evaluation must give exactly the same value.
  par.insert(par.end(), {0.6f, 0.4f, 1.0f});
  st->rc_av_stuff.NRC_AV = 12;
  calc_rc_terms(*st);
  const float chi2 = fpar_vfchi2(*st, N_base + 3, par.data(), 0);
  const float slow = fpar_slowchi2(*st, N_base + 3, par.data());
  EXPECT_NEAR(chi2, slow, float_precision_of(*st, slow));
  par.back() = 0.3f;
  EXPECT_EQ(fpar_vfchi2(*st, N_base + 3, par.data(), 1), chi2);
}

// With one element there are no pairs j < m, so the cross-product part of the quadratic term is
// empty and only the element's product with itself remains.
TEST(FastChi2SingleElement, QuadraticTermIsTheDiagonalAlone) {
  auto st = make_synthetic_state({.N_base = 1});
  const float x[] = {0.9f};
  const float AV_base[] = {0.7f};
  st->rc_av_stuff.NRC_AV = 12;
  calc_rc_terms(*st);
  const float slow = slowf_chi2(*st, x, AV_base);
  EXPECT_NEAR(veryfastf_chi2(*st, x, AV_base, 0), slow, float_precision_of(*st, slow));
  EXPECT_NEAR(veryfastf_chi2(*st, x, AV_base, 1), slow, float_precision_of(*st, slow));
}

TEST(FastChi2EmptyGrid, TermsAreZeroAndTheMeanOfTheCurveIsZero) {
  auto st = make_synthetic_state({.N_base = 3});
  st->obs.Nl_obs = 0;
  st->rc_av_stuff.NRC_AV = 5;
  // A stale non-zero mean shows that calc_rc_terms writes 0 for no pixels, rather than dividing by
  // zero or keeping the old value.
  st->rapidchi2.RC_MeanRho = 9.0;
  calc_rc_terms(*st);
  EXPECT_EQ(st->rapidchi2.RC_MeanRho, 0.0);
  const float x[] = {0.3f, 0.3f, 0.4f};
  const float AV_base[] = {1.0f, 1.0f, 1.0f};
  EXPECT_EQ(veryfastf_chi2(*st, x, AV_base, 0), 0.0f);
}

TEST(FastChi2Cap, MoreThanTwentyTermsAreCappedWithAWarningAndTheFlag) {
  auto st = make_synthetic_state({.Nl = 20, .N_base = 2});
  st->rc_av_stuff.NRC_AV = 21;
  CoutCapture capture;
  calc_rc_terms(*st);
  const std::string at_line = std::string(55, '@') + "\n";
  EXPECT_EQ(capture.text(),
            at_line + render_free({"[calc_RC_terms] SERIOUS BUG! NRC_AV > NRCAV_max ", 21, 20}) + at_line);
  EXPECT_EQ(st->rc_av_stuff.NRC_AV, 20);
  EXPECT_EQ(st->rc_av_stuff.i_RC_Crash_FLAG, 1);
}

// Two pixels on either side of the mean of the extinction curve, the base
// bright where the curve is low: with two terms the truncated quadratic
// factor 1 + 2 beta A is negative there and the series gives a negative
// chi-square; three terms repair it.
std::unique_ptr<FitState> state_with_too_short_series() {
  auto st = make_fit_state();
  st->obs.Nl_obs = 2;
  st->base.N_base = 1;
  // Multiplying by ln 10 turns red_term into -1 and +1, with mean 0, so beta is -1 and +1. For A =
  // 1 the two-term quadratic factors are 1 - 2 = -1 and 1 + 2 = 3; weighted by the squared base
  // they sum to -1 + 0.03 = -0.97, far more than the small flux terms can offset.
  const float r = 1.0f / std::log(10.0f);
  const float red_term[] = {-r, r};
  const float base[] = {1.0f, 0.1f};
  for (int i = 0; i < 2; ++i) {
    st->obs.l_obs[i] = 5000.0f + i;
    st->red_factor.red_term[i] = red_term[i];
    st->base.f_base[base_index(0, i)] = base[i];
    st->obs.f_obs[i] = 0.01f;
    st->obs.wei_obs[i] = 1.0f;
  }
  st->rc_av_stuff.NRC_AV = 2;
  calc_rc_terms(*st);
  return st;
}

TEST(FastChi2Resize, NegativeValueRaisesTheSeriesLengthAndRetries) {
  auto st = state_with_too_short_series();
  const float x[] = {1.0f};
  const float AV_base[] = {1.0f};
  CoutCapture capture;
  const float chi2 = veryfastf_chi2(*st, x, AV_base, 0);
  const std::string out = capture.text();
  EXPECT_EQ(out.rfind("[VeryFastF_chi2] ATT!! Resized NRC_AV to  3  because chi2 = ", 0), 0u) << out;
  EXPECT_EQ(out.substr(out.size() - 2), "!\n");
  EXPECT_EQ(st->rc_av_stuff.NRC_AV, 3);
  EXPECT_EQ(st->rc_av_stuff.i_RC_Crash_FLAG, 0);
  EXPECT_GE(chi2, 0.0f);
  // The retry was a full evaluation with the longer series and refilled the cache.
  EXPECT_EQ(chi2, veryfastf_chi2(*st, x, AV_base, 1));
}

TEST(FastChi2Resize, AfterTheCapTheNegativeValueIsReturned) {
  auto st = state_with_too_short_series();
  // With the flag already set, the length still goes from 2 to 3 and the message is printed, but
  // the negative two-term value comes back without a retry.
  st->rc_av_stuff.i_RC_Crash_FLAG = 1;
  const float x[] = {1.0f};
  const float AV_base[] = {1.0f};
  CoutCapture capture;
  const float chi2 = veryfastf_chi2(*st, x, AV_base, 0);
  EXPECT_LT(chi2, 0.0f);
  EXPECT_EQ(st->rc_av_stuff.NRC_AV, 3);
  EXPECT_EQ(capture.text().rfind("[VeryFastF_chi2] ATT!! Resized NRC_AV to  3", 0), 0u);
}

}  // namespace
}  // namespace korvendal
