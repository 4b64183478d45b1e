// The small rules of the fit loop, tested directly: schedule, step sizes,
// series length, extinction grid, chain reseeding, mean age and metallicity.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "run/run_state.h"
#include "sampler/annealing_schedule.h"
#include "sampler/chain_reseeding.h"
#include "sampler/extinction_grid.h"
#include "sampler/fast_chi2_check.h"
#include "sampler/fit_loop.h"
#include "sampler/mean_age_and_z.h"

namespace korvendal {
namespace {

TEST(AnnealingSchedule, GoesGeometricallyFromFirstToLastLoop) {
  // Three loops from 100 to 1 run at 100, 10 and 1.
  const float expected[3] = {100.0f, 10.0f, 1.0f};
  // Loops count from 1, so the fractions are 0, 0.5 and 1, and the middle value is 100 x
  // (1/100)^0.5 = 10.
  for (int i_loop = 1; i_loop <= 3; ++i_loop)
    EXPECT_FLOAT_EQ(scheduled_value(100.0f, 1.0f, schedule_fraction(i_loop, 3)), expected[i_loop - 1]);
  // A single loop uses the first-loop values.
  EXPECT_EQ(schedule_fraction(1, 1), 0.0f);
  // With one loop, (i_loop - 1) / (N_loops - 1) would be 0/0, so this case needs its own answer.
  EXPECT_EQ(scheduled_value(100.0f, 1.0f, schedule_fraction(1, 1)), 100.0f);
  EXPECT_EQ(schedule_fraction(2, 5), 0.25f);
}

TEST(AnnealingSchedule, StepOfAFixedParameterStaysZero) {
  // A geometric rule divides the last value by the first, which is 0/0 here. A NaN would fail the
  // comparison, and in a fit it would spoil the parameter that is meant to stay fixed.
  for (const float f : {0.0f, 0.5f, 1.0f}) EXPECT_EQ(scheduled_value(0.0f, 0.0f, f), 0.0f);
}

TEST(AnnealingSchedule, StepSizesComeFromTheRangesWithExtinctionsCappedAtOneMagnitude) {
  // Two light fractions, AV over 4 mag, YAV over 0.5 mag, fn.
  const float low[5] = {0.0f, 0.0f, 0.0f, 0.0f, 0.5f};
  const float upp[5] = {1.5f, 1.5f, 4.0f, 0.5f, 1.5f};
  float eps_ini[5], eps_fin[5];
  // The divisors are 10 and 100. AV's range of 4 is cut to 1 first, giving 0.1 and not 0.4, while
  // YAV's 0.5 is under the cap and gives 0.05. A light fraction keeps its full range: 1.5 / 10 =
  // 0.15.
  stage_step_sizes(low, upp, 5, 10.0f, 100.0f, eps_ini, eps_fin);
  const float want_ini[5] = {0.15f, 0.15f, 0.1f, 0.05f, 0.1f};
  const float want_fin[5] = {0.015f, 0.015f, 0.01f, 0.005f, 0.01f};
  for (int k = 0; k < 5; ++k) {
    EXPECT_FLOAT_EQ(eps_ini[k], want_ini[k]) << k;
    EXPECT_FLOAT_EQ(eps_fin[k], want_fin[k]) << k;
  }
}

TEST(ExtinctionSeriesLength, FollowsTheLargerExtinctionUpToTheDefault) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float AV, YAV;
    int N_YAV_components, NRC_AV_Default, expected;
  };
  const Case cases[] = {
      {2.0f, 0.0f, 0, 20, 17},   // 5 + 6 x 2
      {-2.0f, 0.0f, 0, 20, 17},  // by magnitude
      {2.0f, 0.0f, 0, 12, 12},   // the default is the ceiling
      {0.99f, 0.0f, 0, 20, 10},  // 10.94 cut to an integer
      {0.5f, 1.0f, 1, 20, 14},   // flagged elements at AV + YAV = 1.5
      {-1.0f, 1.0f, 1, 20, 11},  // AV + YAV = 0: |AV| decides
      {0.5f, 1.0f, 0, 20, 8},    // YAV not in use
      {0.5f, 3.0f, 2, 20, 20},
      {nan, 0.0f, 0, 15, 15},
  };
  // The rule is 5 + 6 x the larger of |AV| and, when elements are flagged, |AV + YAV|, cut to an
  // integer and held to the default. The row with YAV 3 would reach 5 + 6 x 3.5 = 26 and stops at
  // 20. A NaN extinction has no usable length, so it takes the default.
  for (const Case& c : cases)
    EXPECT_EQ(extinction_series_length(c.AV, c.YAV, c.N_YAV_components, c.NRC_AV_Default), c.expected)
        << c.AV << " " << c.YAV;
}

class ExtinctionGridTest : public ::testing::Test {
 protected:
  // Two light fractions, AV in [0, 2], YAV in [0, 1]; N_par = 5.
  void SetUp() override {
    // AV and YAV sit at N_par - 3 and N_par - 2, here 2 and 3, after the light fractions. The grid
    // reads these limits to clip its ends.
    st->parlimits.par_low[2] = 0.0f;
    st->parlimits.par_upp[2] = 2.0f;
    st->parlimits.par_low[3] = 0.0f;
    st->parlimits.par_upp[3] = 1.0f;
  }
  std::unique_ptr<FitState> st = make_run_state();
};

TEST_F(ExtinctionGridTest, WithoutYavRunsAlongAvOnly) {
  st->yav_stuff.N_YAV_components = 0;
  // The last two arguments are half widths, so AV runs over 1.0 ± 0.1. The YAV centre of 0.7 is
  // ignored when no element is flagged.
  const ExtinctionGrid g = make_extinction_grid(*st, 5, 1.0f, 0.7f, 0.1f, 0.1f);
  EXPECT_EQ(g.n_AV, 100);
  EXPECT_EQ(g.n_YAV, 1);
  EXPECT_EQ(g.YAV[0], 0.0f);
  EXPECT_FLOAT_EQ(g.AV[0], 0.9f);
  EXPECT_FLOAT_EQ(g.AV[99], 1.1f);
  // 100 points leave 99 intervals, hence 0.2 / 99.
  EXPECT_NEAR(g.AV[1] - g.AV[0], 0.2f / 99.0f, 1e-7f);
}

TEST_F(ExtinctionGridTest, WithYavIsASquareOf25By25) {
  st->yav_stuff.N_YAV_components = 3;
  const ExtinctionGrid g = make_extinction_grid(*st, 5, 1.0f, 0.5f, 0.2f, 0.1f);
  EXPECT_EQ(g.n_AV, 25);
  EXPECT_EQ(g.n_YAV, 25);
  EXPECT_FLOAT_EQ(g.AV[0], 0.8f);
  EXPECT_FLOAT_EQ(g.AV[24], 1.2f);
  EXPECT_FLOAT_EQ(g.YAV[0], 0.4f);
  // With 25 points, index 12 is the middle one and falls on the centre, so the starting point is
  // itself tried.
  EXPECT_FLOAT_EQ(g.YAV[12], 0.5f);
  EXPECT_FLOAT_EQ(g.YAV[24], 0.6f);
}

TEST_F(ExtinctionGridTest, CollapsesTowardALimit) {
  st->yav_stuff.N_YAV_components = 0;
  // The range -0.1 to 0.1 loses its negative half at the lower limit.
  const ExtinctionGrid at_zero = make_extinction_grid(*st, 5, 0.0f, 0.0f, 0.1f, 0.1f);
  EXPECT_EQ(at_zero.AV[0], 0.0f);
  EXPECT_FLOAT_EQ(at_zero.AV[99], 0.1f);
  st->yav_stuff.N_YAV_components = 1;
  // Both upper ends pass their limits, 2.05 against 2 and 1.08 against 1, and are clipped; the
  // lower ends stay a full half width below the centre.
  const ExtinctionGrid at_top = make_extinction_grid(*st, 5, 1.95f, 0.98f, 0.1f, 0.1f);
  EXPECT_FLOAT_EQ(at_top.AV[0], 1.85f);
  EXPECT_FLOAT_EQ(at_top.AV[24], 2.0f);
  EXPECT_FLOAT_EQ(at_top.YAV[0], 0.88f);
  EXPECT_FLOAT_EQ(at_top.YAV[24], 1.0f);
}

// Three chains of two parameters (N_par = 2 is enough for moving vectors).
class ReseedingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Positions start at 10, minima at 20 and the global best is 99, so a value found after
    // reseeding tells where it was copied from. The energy of 50 likewise differs from all the
    // minima.
    for (int ic = 0; ic < 3; ++ic) {
      c->chainpar(0, ic) = 10.0f + ic;  // positions
      c->chainpar(1, ic) = 10.0f + ic;
      c->cpar_min(0, ic) = 20.0f + ic;  // minima
      c->cpar_min(1, ic) = 20.0f + ic;
      E_chain[ic] = 50.0f;
    }
    c->CEne_min[0] = 7.0f;
    c->CEne_min[1] = 9.0f;  // the worst, tied with chain 2: chain 1 is chosen
    c->CEne_min[2] = 9.0f;
    c->Gpar_min[0] = c->Gpar_min[1] = 99.0f;
  }
  std::unique_ptr<ChainState> c = std::make_unique<ChainState>();
  float E_chain[3];
};

TEST_F(ReseedingTest, ModeOneRestartsChainsFromTheirMinima) {
  // The gap of 0.005 is under 0.1 % of 7, so the global best counts as already held by chain 0.
  // Chain 1 then restarts from its own minimum and not from 99, and the result is false.
  c->GE_min = 7.005f;  // within 0.1 % of chain 0's minimum
  EXPECT_FALSE(reseed_chains(*c, 2, 3, 1, E_chain));
  for (int ic = 0; ic < 3; ++ic) {
    EXPECT_EQ(c->chainpar(0, ic), 20.0f + ic);
    EXPECT_EQ(E_chain[ic], c->CEne_min[ic]);
  }
}

TEST_F(ReseedingTest, ModeOneBringsAMissingBestIntoTheWorstChain) {
  c->GE_min = 6.0f;
  // 6.0 is far from the lowest chain minimum of 7, so the best is missing from the chains. It
  // replaces the position, minimum and both energies of chain 1, and true reports this.
  EXPECT_TRUE(reseed_chains(*c, 2, 3, 1, E_chain));
  EXPECT_EQ(c->chainpar(0, 0), 20.0f);
  EXPECT_EQ(c->chainpar(0, 1), 99.0f);
  EXPECT_EQ(c->cpar_min(1, 1), 99.0f);
  EXPECT_EQ(c->CEne_min[1], 6.0f);
  EXPECT_EQ(E_chain[1], 6.0f);
  EXPECT_EQ(c->chainpar(0, 2), 22.0f);
  EXPECT_EQ(E_chain[2], 9.0f);
}

TEST_F(ReseedingTest, ModeTwoMovesOnlyTheWorstChainAndOtherModesNothing) {
  c->GE_min = 7.0f;
  // Mode 2 copies the global best into the worst chain even though chain 0 already has that
  // energy. It still returns false, so the result does not tell whether a chain moved.
  EXPECT_FALSE(reseed_chains(*c, 2, 3, 2, E_chain));
  EXPECT_EQ(c->chainpar(0, 0), 10.0f);
  EXPECT_EQ(c->chainpar(0, 1), 99.0f);
  EXPECT_EQ(c->CEne_min[1], 7.0f);
  EXPECT_EQ(c->chainpar(0, 2), 12.0f);

  // The call above changed chain 1, so the arrays are filled again before mode 0 is tried. SetUp
  // does not touch GE_min, which stays at 7.
  SetUp();
  EXPECT_FALSE(reseed_chains(*c, 2, 3, 0, E_chain));
  EXPECT_EQ(c->chainpar(0, 1), 11.0f);
  EXPECT_EQ(E_chain[1], 50.0f);
}

TEST(MeanAgeAndZ, LightWeightedMeansAndSpreads) {
  auto st = make_run_state();
  st->age_and_met.age_base[0] = 9.0f;   // log10(1 + age) = 1
  st->age_and_met.age_base[1] = 99.0f;  // 2
  st->age_and_met.Z_base[0] = 0.02f;
  st->age_and_met.Z_base[1] = 0.004f;
  // Weights 1:3, not normalised.
  const float x[2] = {0.5f, 1.5f};
  float logt_mean, logt_sig, Z_mean, Z_sig;
  // Normalised, the weights are 0.25 and 0.75. The mean log age is 0.25 x 1 + 0.75 x 2 = 1.75, and
  // its variance 0.25 x 0.75² + 0.75 x 0.25² = 0.1875. The metallicity is averaged directly, not
  // as a logarithm: 0.25 x 0.02 + 0.75 x 0.004 = 0.008.
  calc_mean_age_and_z(*st, 2, x, logt_mean, logt_sig, Z_mean, Z_sig);
  EXPECT_FLOAT_EQ(logt_mean, 1.75f);
  EXPECT_NEAR(logt_sig, std::sqrt(0.1875f), 1e-6f);
  EXPECT_FLOAT_EQ(Z_mean, 0.008f);
  EXPECT_NEAR(Z_sig, std::sqrt(0.000048f), 1e-6f);
}

}  // namespace
}  // namespace korvendal
