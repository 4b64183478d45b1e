/*
 * Checks how the run settings become the schedule of each fitting stage, and the small rules
 * around the stages: whether burn-in can be left out, how small a reduced base may get, and how
 * many steps the last two stages take. The schedule test compares every listed field for each
 * stage. The other tests feed plain numbers chosen at the edges of a rule, such as ties, limits
 * and NaN. Nothing is shared between tests, so their order does not matter.
 */
#include "run/stage_schedules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace korvendal {
namespace {

// Distinct values everywhere, so that a stage taking the wrong setting
// shows.
Config distinct_config() {
  Config c;
  c.N_loops_FF = 4;
  c.Temp_ini_FF = 100.0f;
  c.Temp_fin_FF = 2.0f;
  c.fini_eps_FF = 10.0f;
  c.ffin_eps_FF = 90.0f;
  c.R_ini_FF = 1.5f;
  c.R_fin_FF = 1.25f;
  c.i_Worst2Best_FF = 2;
  c.R_BI = 1.1f;
  c.N_loops_EX0s = 3;
  c.Temp_ini_EX0s = 5.0f;
  c.Temp_fin_EX0s = 1.5f;
  c.fini_eps_EX0s = 20.0f;
  c.ffin_eps_EX0s = 80.0f;
  c.R_ini_EX0s = 1.4f;
  c.R_fin_EX0s = 1.3f;
  c.i_Worst2Best_EX0s = 1;
  // Both factors end in one half, so an odd number of parameters gives a product with a fraction
  // and shows how it is turned into an integer.
  c.fN_sim_EX0s = 2.5f;
  c.fNmax_steps_EX0s = 30.5f;
  return c;
}

// The schedules below are filled by position, so moving or inserting a field in FitSchedule
// changes the meaning of every literal row.
struct Expected {
  const char* stage;
  FitSchedule s;
};

// Exact comparison of floats works because the expected values are the same literals that went
// into the settings. The trace names the stage, since a failure here has the same line for all of
// them. A new schedule field needs its own check here.
void expect_schedule(const Expected& e, const FitSchedule& got) {
  SCOPED_TRACE(e.stage);
  EXPECT_EQ(got.N_loops, e.s.N_loops);
  EXPECT_EQ(got.Temp_ini, e.s.Temp_ini);
  EXPECT_EQ(got.Temp_fin, e.s.Temp_fin);
  EXPECT_EQ(got.fini_eps, e.s.fini_eps);
  EXPECT_EQ(got.ffin_eps, e.s.ffin_eps);
  EXPECT_EQ(got.R_ini, e.s.R_ini);
  EXPECT_EQ(got.R_fin, e.s.R_fin);
  EXPECT_EQ(got.N_sim, e.s.N_sim);
  EXPECT_EQ(got.Nmax_steps, e.s.Nmax_steps);
  EXPECT_EQ(got.i_Worst2Best, e.s.i_Worst2Best);
}

TEST(StageSchedules, EachStageTakesItsSettings) {
  const Config c = distinct_config();
  //                          loops Tini   Tfin  eps_ini eps_fin Rini  Rfin  N_sim Nmax     W2B
  expect_schedule({"FF", {4, 100.0f, 2.0f, 10.0f, 90.0f, 1.5f, 1.25f, 35, 700, 2}},
                  first_fits_schedule(c, 35, 700));
  // The re-fit is a single loop held at the end values of the first fits: temperature 2, epsilon
  // 90 and threshold 1.25.
  expect_schedule({"RF", {1, 2.0f, 2.0f, 90.0f, 90.0f, 1.25f, 1.25f, 35, 700, 2}}, refit_schedule(c, 35, 700));
  // Differs from the re-fit only in the threshold, which comes from R_BI.
  expect_schedule({"BI", {1, 2.0f, 2.0f, 90.0f, 90.0f, 1.1f, 1.1f, 35, 700, 2}}, burn_in_schedule(c, 35, 700));
  // Kept in a variable because the sampling schedule below is derived from it and not from the
  // settings.
  const FitSchedule freeze_in = freeze_in_schedule(c, 35);
  // The temperature is 1 although the first fits end at 2; the threshold is that of the burn-in,
  // and the step limit is a fixed million.
  expect_schedule({"freeze-in", {1, 1.0f, 1.0f, 90.0f, 90.0f, 1.1f, 1.1f, 35, 1000000, 0}}, freeze_in);
  // Takes over the freeze-in schedule except for a threshold of 0.1 and a limit of twice the 2500
  // freeze-in steps, 5000.
  expect_schedule({"PDF", {1, 1.0f, 1.0f, 90.0f, 90.0f, 0.1f, 0.1f, 35, 5000, 0}},
                  pdf_sampling_schedule(freeze_in, 2500));
  // N_par = 13: 13 x 2.5 = 32.5 and 13 x 30.5 = 396.5, truncated.
  expect_schedule({"EX0", {3, 5.0f, 1.5f, 20.0f, 80.0f, 1.4f, 1.3f, 32, 396, 1}}, reduced_base_schedule(c, 13));
}

// Burn-in counts as done only if the end temperature is at most 1, the method is exactly 1 and
// R_BI is not below R_fin_FF. Comparisons with NaN are false, so a NaN must lead to a burn-in; a
// rule written as negated conditions would let it through.
TEST(BurnInTest, HardTestAtUnitTemperatureWithATighterThreshold) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float Temp_fin_FF;
    int i_GR_Method;
    float R_BI, R_fin_FF;
    bool burned_in;
  };
  const Case cases[] = {
      {1.0f, 1, 1.2f, 1.2f, true},    // equal thresholds pass
      {0.5f, 1, 1.3f, 1.2f, true},
      {1.0f, 0, 1.2f, 1.2f, false},   // soft test: always burn in
      {1.01f, 1, 1.2f, 1.2f, false},  // still warm
      {1.0f, 1, 1.1f, 1.2f, false},   // burn-in asks for a tighter threshold
      {1.0f, 2, 1.2f, 1.2f, false},
      {nan, 1, 1.2f, 1.2f, false},
      {1.0f, 1, nan, 1.2f, false},
      {1.0f, 1, 1.2f, nan, false},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(first_fits_burned_in(k.Temp_fin_FF, k.i_GR_Method, k.R_BI, k.R_fin_FF), k.burned_in)
        << k.Temp_fin_FF << " " << k.i_GR_Method << " " << k.R_BI << " " << k.R_fin_FF;
  }
}

TEST(ReducedBaseMinimum, NearestIntegerAtLeastThree) {
  EXPECT_EQ(reduced_base_minimum(10, 0.25f), 3);  // 2.5 goes to 3
  EXPECT_EQ(reduced_base_minimum(10, 0.1f), 3);   // the lower bound
  EXPECT_EQ(reduced_base_minimum(150, 0.1f), 15);
  EXPECT_EQ(reduced_base_minimum(45, 0.1f), 5);    // 4.5 away from zero
  EXPECT_EQ(reduced_base_minimum(45, -1.0f), 3);
  EXPECT_EQ(reduced_base_minimum(45, std::nanf("")), 3);
  EXPECT_EQ(reduced_base_minimum(300, 1e30f), 300);  // never more than a base holds
}

// The freeze-in count is an integer division that drops the remainder, so 25009 / 10 is still
// 2500. The sampling limit is twice that count, capped at a million, which 500000 reaches exactly.
// Doubling 2000000000 does not fit a 32-bit int, so the cap must hold without that overflow.
TEST(PosteriorSteps, FreezeInStepsAndSamplingLimit) {
  EXPECT_EQ(freeze_in_steps(25000, 10), 2500);
  EXPECT_EQ(freeze_in_steps(25009, 10), 2500);
  EXPECT_EQ(pdf_sampling_limit(2500), 5000);
  EXPECT_EQ(pdf_sampling_limit(500000), 1000000);
  EXPECT_EQ(pdf_sampling_limit(500001), 1000000);
  EXPECT_EQ(pdf_sampling_limit(2000000000), 1000000);
}

}  // namespace
}  // namespace korvendal
