/*
 * Picks a starting length for the extinction series, then tests it by computing the same
 * chi-square two ways. Both routines read the scratch array AV_base, so it is filled before the
 * loop. The length lives in the shared FitState, so a raise made here outlasts the call.
 */
#include "sampler/fast_chi2_check.h"

#include <cmath>
#include <iostream>

#include "core/console.h"
#include "model/chi2.h"
#include "model/fast_chi2.h"
#include "model/synthesis.h"
#include "sampler/sampler_scratch.h"
#include "textio/format.h"

namespace korvendal {

int extinction_series_length(float AV, float YAV, int N_YAV_components, int NRC_AV_Default) {
  float n = 5.0f + 6.0f * std::fabs(AV);
  if (N_YAV_components > 0) {
    // Elements with extra extinction are dimmed by AV + YAV.
    const float n_YAV = 5.0f + 6.0f * std::fabs(AV + YAV);
    // A NaN sum compares false with n, so it needs its own test to reach the cap below.
    if (n_YAV > n || std::isnan(n_YAV)) n = n_YAV;
  }
  // Negated so that NaN also returns the cap and never reaches the integer cast. AV = 0.45 gives
  // 7.7, cut to 7.
  if (!(n < static_cast<float>(NRC_AV_Default))) return NRC_AV_Default;
  return static_cast<int>(n);
}

namespace {

constexpr float kTestFloor = 0.3f;      // smallest extinction the test is made at
constexpr float kAgreement = 0.001f;   // largest accepted relative difference

}  // namespace

void check_fast_chi2(FitState& st, int i_loop, const float* x, float AV, float YAV, int i_verbose) {
  static constexpr Format kIncreasing(
      "(a7,i3,a,a,1p,4(2x,e12.5),0p,4(f9.3,1x),i2,a,i2)");
  static constexpr Format kRcTest(
      "('FitScub',i3,'  RC-test: Fast chi2 = ' ,1p,e12.4,3x,           'Slow chi2 = ' ,e12.4,3x,' Dif = ',e12.4,                         '%    for AV_test = ',0p,f6.3,' YAV_test = ',f6.3,                ' & NRC_AV = ',i3)");

  RcAvStuffRecord& rc = st.rc_av_stuff;
  float* AV_base = st.sampler_scratch->fit_loop.AV_base.data();
  // The sign survives above the floor: -0.5 stays, while -0.1 becomes +0.3.
  const float AV_test = std::fabs(AV) > kTestFloor ? AV : kTestFloor;
  float YAV_test = std::fabs(YAV) > kTestFloor ? YAV : kTestFloor;
  if (st.yav_stuff.N_YAV_components == 0) YAV_test = 0.0f;
  update_av_array(st, st.base.N_base, AV_test, YAV_test, AV_base);

  float fast = 0.0f, slow = 0.0f, Dif = 0.0f;
  for (;;) {
    fast = veryfastf_chi2(st, x, AV_base, 0);
    slow = slowf_chi2(st, x, AV_base);
    Dif = (fast - slow) / slow;
    // Written so that a NaN difference ends the loop instead of adding terms.
    if (!(std::fabs(Dif) > kAgreement)) break;
    write(console(), kIncreasing, "fitspec", i_loop, "  ATT: Increasing", " # of terms in AV-series...",
          fast, slow, Dif, kAgreement, AV_test, AV, YAV_test, YAV, rc.NRC_AV, " ==> ", rc.NRC_AV + 1);
    rc.NRC_AV = rc.NRC_AV + 1;
    // The terms must be rebuilt after each raise, before the fast sum runs again.
    calc_rc_terms(st);
    // Once the series is capped a longer one is not available: report and go on.
    if (rc.i_RC_Crash_FLAG == 1) break;
  }
  if (i_verbose > 0)
    write(console(), kRcTest, i_loop, fast, slow, 100.0f * Dif, AV_test, YAV_test, rc.NRC_AV);
}

}  // namespace korvendal
