#include "sampler/reduced_base_selection.h"

#include <gtest/gtest.h>

#include <array>
#include <sstream>
#include <string>
#include <vector>

#include "sampler/reduced_base_settings.h"

namespace korvendal {
namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

struct Choice {
  int N_base_Relevant = 0;
  std::vector<int> kept;  // 0-based full indices in selection order
  float s = 0.0f;
  std::vector<std::string> lines;
};

Choice choose(const std::vector<float>& population, const std::string& method, float threshold,
              int N_base_min, int i_verbose) {
  const int N_base = static_cast<int>(population.size());
  std::array<float, 300> x_Test{};
  std::array<int, 300> order{};
  std::array<int, 303> i_red2full{};
  std::ostringstream out;
  Choice c;
  c.N_base_Relevant = choose_reduced_base(out, i_verbose, N_base, population.data(), method, threshold,
                                          N_base_min, x_Test.data(), order.data(), i_red2full.data(), c.s);
  c.kept.assign(i_red2full.begin(), i_red2full.begin() + c.N_base_Relevant);
  c.lines = lines_of(out.str());
  return c;
}

// Fractions 0.005, 0.01, 0.015, 0.97 in increasing light have running sums
// 0.005, 0.015, 0.03, 1.0: with a threshold of 0.02 the two faintest go.
// The vector is not normalised and its elements are not in light order.
TEST(ReducedBaseSelection, CumulativeCutDropsTheFaintestUpToTheThreshold) {
  const Choice c = choose({1.94f, 0.01f, 0.03f, 0.02f}, "CUMUL", 0.02f, 2, 1);
  EXPECT_EQ(c.kept, (std::vector<int>{2, 0}));
  EXPECT_NEAR(c.s, 0.985f, 1e-6f);
  ASSERT_EQ(c.lines.size(), 3u);
  EXPECT_EQ(c.lines[0],
            "[EX0s_Fit_Ziruv] There are   2 elements in the reduced base, and they add up to 98.500% of "
            "the light.");
  EXPECT_EQ(c.lines[1], "[EX0s_Fit_Ziruv] EX0-method     = CUMUL");
  EXPECT_EQ(c.lines[2], "[EX0s_Fit_Ziruv] EX0s_Threshold =   0.020");
}

TEST(ReducedBaseSelection, ListsTheElementsByLightWithTheRunningSum) {
  const Choice c = choose({1.94f, 0.01f, 0.03f, 0.02f}, "CUMUL", 0.02f, 2, 2);
  ASSERT_EQ(c.lines.size(), 7u);
  EXPECT_EQ(c.lines[0],
            "[EX0s_Fit_Ziruv]   1 : x_Test(  2 ) =   0.500%   ==>  Cumulative Sum =   0.500%");
  EXPECT_EQ(c.lines[2],
            "[EX0s_Fit_Ziruv]   3 : x_Test(  3 ) =   1.500%   ==>  Cumulative Sum =   3.000%");
  EXPECT_EQ(c.lines[3],
            "[EX0s_Fit_Ziruv]   4 : x_Test(  1 ) =  97.000%   ==>  Cumulative Sum = 100.000%");
  EXPECT_EQ(choose({1.94f, 0.01f, 0.03f, 0.02f}, "CUMUL", 0.02f, 2, 0).lines.size(), 0u);
}

// With 10 elements and a threshold of 0.5 an element stays when it holds
// more than 0.05 of the light; kept elements follow the index order.
TEST(ReducedBaseSelection, SmallCutKeepsElementsAboveTheirShareOfTheThreshold) {
  const Choice c = choose({0.2f, 0.0499f, 0.0501f, 0.1f, 0.01f, 0.3f, 0.04f, 0.06f, 0.1f, 0.09f},
                          "SMALL", 0.5f, 3, 0);
  EXPECT_EQ(c.kept, (std::vector<int>{0, 2, 3, 5, 7, 8, 9}));
  EXPECT_NEAR(c.s, 0.9001f, 1e-6f);
  EXPECT_TRUE(c.lines.empty());
}

// Too few kept: the warning lines whatever the verbosity, then the brightest
// N_base_min elements, brightest first.
TEST(ReducedBaseSelection, TooFewKeptTakesTheBrightestInstead) {
  const std::vector<std::string> warning_end = {
      "[EX0s_Fit_Ziruv] Will fix this picking the   3 strongest ones!!", ""};

  const Choice other = choose({0.1f, 0.4f, 0.05f, 0.3f, 0.15f}, "cumul", 0.02f, 3, 0);
  EXPECT_EQ(other.kept, (std::vector<int>{1, 3, 4}));
  EXPECT_NEAR(other.s, 0.85f, 1e-6f);
  ASSERT_EQ(other.lines.size(), 4u);
  EXPECT_EQ(other.lines[0],
            "[EX0s_Fit_Ziruv] ATT: N_base_Relevant =   0 < N_base_min =   3 elements in the reduced "
            "base! ");
  EXPECT_EQ(other.lines[1], "[EX0s_Fit_Ziruv] They they add up to   0.000% of the light.");
  EXPECT_EQ(std::vector<std::string>(other.lines.begin() + 2, other.lines.end()), warning_end);

  // A cut that keeps one element: the warning reports its light.
  const Choice cut = choose({0.05f, 0.85f, 0.05f, 0.05f}, "CUMUL", 0.5f, 3, 1);
  EXPECT_EQ(cut.kept, (std::vector<int>{1, 3, 2}));
  ASSERT_EQ(cut.lines.size(), 7u);
  EXPECT_EQ(cut.lines[0],
            "[EX0s_Fit_Ziruv] ATT: N_base_Relevant =   1 < N_base_min =   3 elements in the reduced "
            "base! ");
  EXPECT_EQ(cut.lines[1], "[EX0s_Fit_Ziruv] They they add up to  85.000% of the light.");
  EXPECT_EQ(cut.lines[4].substr(0, 30), "[EX0s_Fit_Ziruv] There are   3");
}

// A minimum above the size of the base keeps the whole base.
TEST(ReducedBaseSelection, MinimumLargerThanTheBaseKeepsEveryElement) {
  const Choice all_cut = choose({0.6f, 0.4f}, "CUMUL", 0.01f, 3, 0);
  EXPECT_EQ(all_cut.kept, (std::vector<int>{1, 0}));
  EXPECT_TRUE(all_cut.lines.empty());

  const Choice one_cut = choose({0.6f, 0.4f}, "SMALL", 1.0f, 3, 0);
  EXPECT_EQ(one_cut.kept, (std::vector<int>{0, 1}));
  ASSERT_EQ(one_cut.lines.size(), 4u);
  EXPECT_EQ(one_cut.lines[2], "[EX0s_Fit_Ziruv] Will fix this picking the   2 strongest ones!!");
}

TEST(ReducedBaseSettings, StepBudgetScalesWithTheReducedParameters) {
  struct Case {
    int N_base_Relevant, N_par, N_sim, Nmax_steps, N_sim_out, Nmax_steps_out;
  };
  const Case cases[] = {
      {8, 43, 430, 4300, 110, 1100},     // 430 x 11/43 = 110; 4300 x 11/43 = 1100 = 10 x 110
      {8, 43, 4300, 4300, 1100, 11000},  // the floor of ten cycles wins
      {8, 43, 43, 430000, 110, 110000},  // the floor of ten steps per parameter wins
      {40, 43, 430, 4300, 430, 4300},    // nothing dropped, nothing changes
  };
  for (const Case& c : cases) {
    int N_sim = c.N_sim, Nmax_steps = c.Nmax_steps;
    scale_steps_to_reduced_base(c.N_base_Relevant, c.N_par, N_sim, Nmax_steps);
    EXPECT_EQ(N_sim, c.N_sim_out) << c.N_sim;
    EXPECT_EQ(Nmax_steps, c.Nmax_steps_out) << c.Nmax_steps;
  }
  std::ostringstream out;
  write_scaled_steps(out, 1, 110, 1100);
  EXPECT_EQ(out.str(),
            "[EX0s_Fit_Ziruv] N_sim      scaled to      110\n"
            "[EX0s_Fit_Ziruv] Nmax_steps scaled to     1100\n");
}

TEST(ReducedBaseSettings, KinematicsFreezeWhenTheReducedBaseStaysLarge) {
  struct Case {
    int IsKinFixed, i_EX0sFreezeKin, N_base_Relevant, N_base;
    float fN_base_FreezeKin;
    bool freeze;
  };
  const Case cases[] = {
      {1, 0, 2, 40, 0.5f, true},   // fixed stays fixed
      {0, 1, 21, 40, 0.5f, true},  // more than 20 kept
      {0, 1, 20, 40, 0.5f, false},
      {0, 0, 40, 40, 0.5f, false},  // not asked for
      {0, 1, 3, 5, 0.5f, false},    // 2.5 goes to 3
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    EXPECT_EQ(reduced_base_freezes_kinematics(out, 0, c.IsKinFixed, c.i_EX0sFreezeKin,
                                              c.N_base_Relevant, c.N_base, c.fN_base_FreezeKin),
              c.freeze)
        << c.N_base_Relevant << " of " << c.N_base;
    EXPECT_EQ(out.str(), "");
  }
  std::ostringstream yes, no;
  reduced_base_freezes_kinematics(yes, 1, 1, 0, 2, 40, 0.5f);
  reduced_base_freezes_kinematics(no, 1, 0, 0, 2, 40, 0.5f);
  EXPECT_EQ(yes.str(), "[EX0s_Fit_Ziruv] ATT:  We will freeze in the kinematical parameters!\n");
  EXPECT_EQ(no.str(), "[EX0s_Fit_Ziruv] ATT:  We will NOT freeze in the kinematical parameters!\n");
}

}  // namespace
}  // namespace korvendal
