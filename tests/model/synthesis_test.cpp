/*
 * Tests the steps from a parameter vector to a model spectrum. unpack_par2xavyavfn splits the
 * vector, update_av_array gives each element its extinction, calc_fsyn sums the reddened base
 * weighted by absolute fractions, and kcalc_fsyn broadens that sum unless the state says the
 * kinematics are fixed. Grid and base sizes are read from the state, so some tests change them
 * between calls.
 */
#include "model/synthesis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/errors.h"
#include "model/broadening.h"
#include "model/synthetic_state.h"
#include "textio/free_format.h"

namespace korvendal {
namespace {

using testing::CoutCapture;
using testing::make_synthetic_state;

TEST(UpdateAvArray, OnlyElementsFlaggedOneGetTheExtraExtinction) {
  auto st = make_fit_state();
  // The flag 2 shows that the test is for equality with 1, not for non-zero. 0.25 + 0.5 is exact
  // in binary, so the results can be compared exactly.
  const int flags[] = {0, 1, 2, 1};
  for (int j = 0; j < 4; ++j) st->yav_stuff.YAV_flag[j] = flags[j];
  float AV_base[4];
  update_av_array(*st, 4, 0.25f, 0.5f, AV_base);
  EXPECT_EQ(AV_base[0], 0.25f);
  EXPECT_EQ(AV_base[1], 0.75f);
  EXPECT_EQ(AV_base[2], 0.25f);
  EXPECT_EQ(AV_base[3], 0.75f);
}

TEST(UnpackPar, SplitsFractionsExtinctionsAndTarget) {
  const float par[] = {0.1f, 0.2f, 0.3f, 1.5f, 0.4f, 0.9f};
  float x[3];
  float AV, YAV, fn;
  unpack_par2xavyavfn(6, par, x, AV, YAV, fn);
  EXPECT_EQ(x[0], 0.1f);
  EXPECT_EQ(x[2], 0.3f);
  EXPECT_EQ(AV, 1.5f);
  EXPECT_EQ(YAV, 0.4f);
  EXPECT_EQ(fn, 0.9f);
}

TEST(UnpackPar, StopsOnAVectorWithoutFractions) {
  // The last three entries are AV, YAV and fn, so a length of 3 leaves 3 - 3 = 0 fractions, which
  // must stop the run.
  const float par[] = {1.0f, 0.0f, 1.0f};
  float x[1];
  float AV, YAV, fn;
  CoutCapture capture;
  EXPECT_THROW(unpack_par2xavyavfn(3, par, x, AV, YAV, fn), FatalStop);
  EXPECT_EQ(capture.text(), render_free({"[Unpack_par2xAVYAVfn] N_base <= 0!! N_base = ", 0, "  N_par = ", 3}));
}

TEST(SumOfX, AddsAbsoluteValues) {
  const float x[] = {0.5f, -0.25f, 0.125f};
  EXPECT_EQ(sum_of_x(x, 3), 0.875f);
  EXPECT_EQ(sum_of_x(x, 0), 0.0f);
}

TEST(CalcFsyn, SumsAbsoluteFractionsTimesReddenedBase) {
  auto st = make_synthetic_state({.Nl = 50, .N_base = 4});
  const float x[] = {0.4f, -0.3f, 0.2f, 0.1f};
  const float AV_base[] = {0.2f, 0.7f, 0.0f, 1.3f};
  std::vector<float> f_syn(50);
  calc_fsyn(*st, x, AV_base, f_syn.data());
  for (int i = 0; i < 50; ++i) {
    // The reference is summed in double with a direct power of ten; the relative tolerance of 1e-6
    // leaves room for the routine's float result.
    double expected = 0.0;
    for (int j = 0; j < 4; ++j) {
      expected += std::fabs(x[j]) * st->base.f_base[base_index(j, i)] *
                  std::pow(10.0, static_cast<double>(st->red_factor.red_term[i]) * AV_base[j]);
    }
    ASSERT_NEAR(f_syn[i], expected, 1e-6 * expected) << "pixel " << i;
  }

  const float x_abs[] = {0.4f, 0.3f, 0.2f, 0.1f};
  std::vector<float> f_abs(50);
  calc_fsyn(*st, x_abs, AV_base, f_abs.data());
  // Equality is exact: the sign has to be dropped before any arithmetic that could round
  // differently.
  EXPECT_EQ(f_abs, f_syn);
}

TEST(CalcFsyn, EmptyBaseGivesZerosAndEmptyGridWritesNothing) {
  auto st = make_synthetic_state({.Nl = 10, .N_base = 2});
  const float x[] = {1.0f, 1.0f};
  const float AV_base[] = {0.0f, 0.0f};
  // The fill value 7 tells apart the two empty cases: no elements must overwrite it with zeros, no
  // pixels must leave it alone.
  std::vector<float> f_syn(10, 7.0f);
  st->base.N_base = 0;
  calc_fsyn(*st, x, AV_base, f_syn.data());
  EXPECT_EQ(f_syn, std::vector<float>(10, 0.0f));

  st->base.N_base = 2;
  st->obs.Nl_obs = 0;
  std::vector<float> untouched(10, 7.0f);
  calc_fsyn(*st, x, AV_base, untouched.data());
  EXPECT_EQ(untouched, std::vector<float>(10, 7.0f));
}

TEST(KcalcFsyn, BroadensTheModelUnlessTheKinematicsAreFixed) {
  auto st = make_synthetic_state({.Nl = 300, .N_base = 3, .l_first = 4000.0f, .dl = 2.0f});
  const float x[] = {0.5f, 0.3f, 0.2f};
  const float AV_base[] = {0.1f, 0.4f, 0.1f};
  const int N = st->obs.Nl_obs;
  std::vector<float> rest(N), broadened(N), expected(N);
  calc_fsyn(*st, x, AV_base, rest.data());

  kcalc_fsyn(*st, N, x, AV_base, 120.0f, 150.0f, broadened.data());
  // Smoothing the unbroadened model separately with the same arguments must reproduce kcalc_fsyn
  // exactly.
  gausssmooth(*st, N, st->obs.l_obs.data(), rest.data(), 120.0f, 150.0f, st->n_gauss, N, st->obs.l_obs.data(),
              expected.data());
  EXPECT_EQ(broadened, expected);

  // The same two kinematic arguments are passed again, so equality with rest shows that the flag
  // alone turns the broadening off.
  st->IsThisAnFXKFit = 1;
  kcalc_fsyn(*st, N, x, AV_base, 120.0f, 150.0f, broadened.data());
  EXPECT_EQ(broadened, rest);
}

}  // namespace
}  // namespace korvendal
