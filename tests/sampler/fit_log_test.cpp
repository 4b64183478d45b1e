/*
 * Checks the text that write_loop_log prints for one loop of a fit, and the mass that loop_mass
 * returns. The fixture holds a fit state and a report with fixed numbers; a test changes what it
 * needs in them, then calls log, which fills in the light fractions, writes to a string and
 * returns its lines. The expected lines are compared exactly, so column widths, rounding and line
 * order all count.
 */
#include "sampler/fit_log.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "run/run_state.h"

namespace korvendal {
namespace {

// A newline at the end of the text adds no empty last element, so the line counts below are counts
// of printed lines.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

class FitLogTest : public ::testing::Test {
 protected:
  // Element j gets the fraction (j + 1) / 100, so the printed percentage is its number: 11.00 is
  // the eleventh.
  std::vector<std::string> log(int N_base) {
    st->base.N_base = N_base;
    for (int j = 0; j < N_base; ++j) x[j] = 0.01f * static_cast<float>(j + 1);
    report.x = x;
    report.AV_base = AV_base;
    std::ostringstream out;
    write_loop_log(out, *st, report);
    return split_lines(out.str());
  }

  std::unique_ptr<FitState> st = make_run_state();
  float x[Nb_max] = {};
  // Left at zero, so the extinction factor is 1 in the mass line.
  float AV_base[Nb_max] = {};
  LoopReport report{.i_loop = 2,
                    .Temp = 10.0f,
                    .eps_first = 0.125f,
                    .N_steps_tot = 12000,
                    .chi2_red = 1.5f,
                    .adev = 2.25f,
                    .eff = 0.253f,
                    .v0 = 41.3f,
                    .vd = 118.5f,
                    .sum = 99.5f,
                    .AV = 0.38f,
                    .YAV = 0.0f,
                    .Nl_eff = 1000};
};

TEST_F(FitLogTest, LoopLineAndTotal) {
  const auto lines = log(3);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0],
            "#   i_loop    Temp  eps           N chi2         adev    eff  |   v0    vd   | sum      A_V   Y_AV "
            "|    x_j... [%]");
  EXPECT_EQ(lines[1],
            "FitScub  2 1.0E+01  0.125     12000 1.5000E+00   2.2500  25.3 |   41.3 118.5 |  99.500  0.38  0.00 "
            "|   1.00  2.00  3.00");
  // The reduced value times Nl_eff: 1.5 x 1000 = 1500.
  EXPECT_EQ(lines[2], std::string(102, ' ') + "Total chi2 =   1.5000E+03");
}

TEST_F(FitLogTest, FractionsBeyondTheTenthGoOnContinuationLines) {
  const std::string continuation_start(101, ' ');
  // Ten fractions fit on each line: 20 fill one continuation exactly, 25 need two, the last
  // holding five.
  for (const auto& [N_base, continuations] : {std::pair{10, 0}, {11, 1}, {20, 1}, {25, 2}}) {
    const auto lines = log(N_base);
    ASSERT_EQ(lines.size(), 3u + continuations) << N_base;
    for (int c = 0; c < continuations; ++c) EXPECT_EQ(lines[2 + c].substr(0, 101), continuation_start);
  }
  const auto lines = log(25);
  EXPECT_EQ(lines[2].substr(101), " 11.00 12.00 13.00 14.00 15.00 16.00 17.00 18.00 19.00 20.00");
  EXPECT_EQ(lines[3].substr(101), " 21.00 22.00 23.00 24.00 25.00");
}

TEST_F(FitLogTest, AgeMetallicityMassAndGridLines) {
  st->age_and_met.age_base[0] = 9.0f;
  st->age_and_met.age_base[1] = 99.0f;
  st->age_and_met.Z_base[0] = 0.02f;
  st->age_and_met.Z_base[1] = 0.02f;
  st->age_and_met.age_base[2] = 999.0f;
  st->age_and_met.Z_base[2] = 0.02f;
  st->calcmass.LtoM_base[0] = 0.5f;
  st->calcmass.LtoM_base[1] = 0.25f;
  st->calcmass.i_FitPowerLaw = 1;  // the third element is left out of the mass
  report.i_LogAgeZMass = 1;
  report.bf_flag = 1;
  const auto lines = log(3);  // x = 0.01, 0.02, 0.03
  ASSERT_EQ(lines.size(), 6u);
  const std::string indent(102, ' ');
  // Ages enter as log10(age + 1), here 1, 2 and 3, weighted 1:2:3: mean 14/6 = 2.3333, spread
  // sqrt(6 - 2.3333^2) = 0.7454. The third element counts here, though not in the mass.
  EXPECT_EQ(lines[3], indent + "<log t> =  2.3333 +/-  0.7454   <Z> =  0.0200 +/-  0.0000");
  // 383171.15625 x (0.01 / 0.5 + 0.02 / 0.25) = 38317.1
  EXPECT_EQ(lines[4], indent + "Mass =    3.832E+04      log Mass =    4.583  [ref units]");
  EXPECT_EQ(lines[5], indent + "OBS: Brute-Force AV/YAV search helped in this loop!");
}

TEST(LoopMass, CorrectsForExtinctionAtTheNormalisationWavelength) {
  auto st = make_run_state();
  st->base.N_base = 2;
  st->calcmass.q_norm = 1.25f;
  st->calcmass.LtoM_base[0] = 2.0f;
  st->calcmass.LtoM_base[1] = 4.0f;
  const float x[2] = {0.5f, 0.5f};
  const float AV_base[2] = {0.8f, 0.0f};  // 10^(0.4 x 0.8 x 1.25) = 10^0.4
  // Each term is x / LtoM: 0.5 / 2 = 0.25, raised by its extinction, and 0.5 / 4 = 0.125,
  // unchanged at zero extinction.
  EXPECT_FLOAT_EQ(loop_mass(*st, x, AV_base), 383171.15625f * (0.25f * std::pow(10.0f, 0.4f) + 0.125f));
}

}  // namespace
}  // namespace korvendal
