/*
 * Checks the text written by savestep and write_pdf_header down to the column. The step tests fill
 * a small fit state in StepLine, let savestep write to a string stream, split the text with
 * lines_of and pick values out by position with field and number. Their expected values are worked
 * out again in double precision from the same inputs. The header test needs no fit state and
 * compares the complete list of lines.
 */
#include "results/pdf_output.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "run/run_state.h"

namespace korvendal {
namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Field k of a step line "(i2,7(1x,f8.4))": 0 is the chain number.
std::string field(const std::string& line, int k) {
  // After the two characters of the chain number, field k takes a blank and eight characters:
  // field 1 is characters 3 to 10 and field 7 is characters 57 to 64, which gives a line of 65
  // characters.
  return k == 0 ? line.substr(0, 2) : line.substr(2 + 9 * (k - 1) + 1, 8);
}

// Text that does not start with a number, such as a field full of asterisks, gives NAN, and a
// printed nan is read as one, so isnan covers both.
double number(const std::string& text) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  return end == text.c_str() ? NAN : value;
}

// Two stellar elements and the built-in power law, with the second element
// receiving the extra extinction.
class StepLine : public ::testing::Test {
 protected:
  void SetUp() override {
    st->calcmass.i_FitPowerLaw = 1;
    st->calcmass.q_norm = 1.2f;
    st->calcmass.fobs_norm = 3.0f;
    st->base.N_base = 3;
    const float LtoM[3] = {1.0f, 2.0f, 1.0f};
    const float age[3] = {1e9f, 1e10f, 0.0f};
    // The power law gets a metallicity other than zero so that counting it by mistake would shift
    // the means.
    const float Z[3] = {0.02f, 0.004f, 0.05f};
    const int YAV_flag[3] = {0, 1, 0};
    for (int j = 0; j < 3; ++j) {
      st->calcmass.LtoM_base[j] = LtoM[j];
      st->age_and_met.age_base[j] = age[j];
      st->age_and_met.Z_base[j] = Z[j];
      st->yav_stuff.YAV_flag[j] = YAV_flag[j];
    }
  }

  std::unique_ptr<FitState> st = make_run_state();
  std::ostringstream out;
  const float Mstars[3] = {1.0f, 0.5f, 1.0f};
};

TEST_F(StepLine, MeansAndMassLeaveThePowerLawOut) {
  const float par[6] = {0.6f, 0.4f, 0.5f, 0.2f, 0.1f, 1.5f};  // x_1..x_3, AV, YAV, fn
  savestep(*st, out, Mstars, 7, 6, par, 50.0f);
  const auto lines = lines_of(out.str());
  ASSERT_EQ(lines.size(), 1u);
  const std::string& line = lines[0];
  ASSERT_EQ(line.size(), 2u + 7 * 9);

  // The first element has YAV_flag 0 and takes AV = 0.2 alone; the second takes AV + YAV = 0.3.
  // The masses are about 2.245 and 0.418, so the mass weights are about 0.843 and 0.157. The light
  // means divide by 0.6 + 0.4 and leave out the 0.5 of the power law.
  const double C1 = std::pow(10.0, 0.4 * 0.2 * 1.2) * 3.0 * 0.6 / 1.0 * 1.0;
  const double C2 = std::pow(10.0, 0.4 * 0.3 * 1.2) * 3.0 * 0.4 / 2.0 * 0.5;
  const double mass = C1 + C2;
  const double mu1 = C1 / mass, mu2 = C2 / mass;
  const double t1 = std::log10(1.0 + 1e9), t2 = std::log10(1.0 + 1e10);
  // The last entry is log10(2 * 50) = 2, because the step line holds the logarithm of twice the
  // value passed as the last argument.
  const double expected[8] = {7,
                              (0.6 * t1 + 0.4 * t2) / 1.0,
                              std::log10((0.6 * 0.02 + 0.4 * 0.004) / 1.0 / 0.02),
                              mu1 * t1 + mu2 * t2,
                              std::log10((mu1 * 0.02 + mu2 * 0.004) / 0.02),
                              0.2,
                              std::log10(mass),
                              2.0};
  EXPECT_EQ(field(line, 0), " 7");
  // Printing four decimals can already cost 0.5e-4; the rest of the tolerance leaves room for
  // single precision.
  for (int k = 1; k < 8; ++k) EXPECT_NEAR(number(field(line, k)), expected[k], 1.5e-4) << "field " << k;
}

TEST_F(StepLine, AllZeroFractionsGiveNoMeans) {
  const float par[6] = {0.0f, 0.0f, 0.0f, 0.3f, 0.0f, 0.0f};
  savestep(*st, out, Mstars, 2, 6, par, 10.0f);
  const std::string line = lines_of(out.str()).at(0);
  // With fractions that sum to zero there is nothing to divide by, so neither the light means nor
  // the mass means have a value.
  for (int k = 1; k <= 4; ++k) EXPECT_TRUE(std::isnan(number(field(line, k)))) << field(line, k);
  EXPECT_NEAR(number(field(line, 5)), 0.3, 1e-6);
  EXPECT_NEAR(number(field(line, 7)), std::log10(20.0), 1e-4);
}

TEST_F(StepLine, ChainNumbersAboveTwoDigitsBecomeAsterisks) {
  const float par[6] = {0.6f, 0.4f, 0.5f, 0.2f, 0.1f, 1.5f};
  for (int i_chain : {1, 99, 100, 1000}) savestep(*st, out, Mstars, i_chain, 6, par, 50.0f);
  const auto lines = lines_of(out.str());
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(field(lines[0], 0), " 1");
  EXPECT_EQ(field(lines[1], 0), "99");
  EXPECT_EQ(field(lines[2], 0), "**");
  EXPECT_EQ(field(lines[3], 0), "**");
  // The overflow stays within its own two columns: the fields after it match those of chain 99, so
  // reading by position still works.
  EXPECT_EQ(lines[2].substr(2), lines[1].substr(2));
}

TEST(PdfHeader, FifteenLinesEachStartingWithAHash) {
  std::ostringstream out;
  GalaxyFiles files;
  files.arq_obs = "spec.txt";
  files.arq_base = "base.in";
  files.arq_config = "config.in";
  files.red_law_option = "CCM";
  PdfHeaderData h;
  h.files = &files;
  h.N_base = 25;
  h.N_chains = 7;
  h.N_sim = 280;
  h.N_FreezeIn = 2500;
  h.Nmax_steps = 5000;
  write_pdf_header(out, h);
  const auto lines = lines_of(out.str());
  const std::string rule(79, '#');
  // File names fill 100 characters: spec.txt has 8 and gets 92 blanks, base.in has 7 and gets 93.
  // The red law option is not padded, and the counts are right-aligned to end at character 22.
  const std::string pad92(92, ' ');
  const std::vector<std::string> expected = {
      rule,
      "##  OUTPUT OF KorvendalChains_v04 - SAMPLE-PDF option! -  ##",
      rule,
      "#",
      "# arq_obs       spec.txt" + pad92,
      "# arq_base      base.in" + pad92 + " ",
      "# arq_config    config.in" + std::string(91, ' '),
      "# red_law       CCM",
      "# N_base            25",
      "# N_chains           7",
      "# N_sim            280",
      "# N_FreezeIn      2500",
      "# Nmax_steps      5000",
      "#",
      "# i_chain at_flux am_flux at_mass am_mass AV log(Mass) & log(Chi2)",
  };
  EXPECT_EQ(lines, expected);
}

}  // namespace
}  // namespace korvendal
