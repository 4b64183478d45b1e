// Extinction laws and the per-pixel extinction term.
//
// Expected values were computed independently from the formulas in double
// precision. The laws are evaluated in float: a polynomial or interpolation
// of a dozen operations on values of order 1-5 carries a rounding error of
// a few 1e-7, and the hyperz laws add a round trip through 10^(-0.4 A) and
// log10 of about 1e-7. A tolerance of 1e-5 is well above that and well
// below the gaps the tests are built to catch (the neighbouring range of a
// law differs by 2e-4 or more at the boundaries tested).
#include "model/extinction.h"

#include <gtest/gtest.h>
#include <gmock/gmock.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/errors.h"
#include "model/extinction_laws.h"
#include "model/hyperz_laws.h"

namespace korvendal {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr float kTol = 1e-5f;

// Wavelengths whose float inverse 10000/lambda is exactly the float of x.
constexpr float kLambdaX8 = 1250.0f;
constexpr float kLambdaX3p3 = 3030.302978515625f;
constexpr float kLambdaX1p1 = 9090.9091796875f;
constexpr float kLambdaX1p818 = 5500.55029296875f;

TEST(CardelliLaw, BoundariesBelongToTheFirstRangeThatHoldsThem) {
  ASSERT_EQ(10000.0f / kLambdaX8, 8.0f);
  ASSERT_EQ(10000.0f / kLambdaX3p3, 3.3f);
  ASSERT_EQ(10000.0f / kLambdaX1p1, 1.1f);
  // At x = 8 the far-ultraviolet polynomials (the ultraviolet formula would
  // give 3.33686), at 3.3 the ultraviolet formula (optical: 1.80209), at 1.1
  // the optical polynomial (infrared: 0.47100).
  EXPECT_NEAR(cardelli_redlaw(kLambdaX8, 3.1f), 3.3366774f, kTol);
  EXPECT_NEAR(cardelli_redlaw(kLambdaX3p3, 3.1f), 1.8022689f, kTol);
  EXPECT_NEAR(cardelli_redlaw(kLambdaX1p1, 3.1f), 0.4713068f, kTol);
}

TEST(CardelliLaw, ZeroOutsideItsRange) {
  EXPECT_EQ(cardelli_redlaw(40000.0f, 3.1f), 0.0f);  // x < 0.3
  EXPECT_EQ(cardelli_redlaw(900.0f, 3.1f), 0.0f);    // x > 10
}

TEST(CalzettiLaw, BluePolynomialUpTo6300AndZeroOutside) {
  EXPECT_NEAR(calzetti_redlaw(6300.0f), 0.8584254f, kTol);  // red formula would give 0.86462
  EXPECT_NEAR(calzetti_redlaw(15000.0f), 0.2360026f, kTol);
  EXPECT_EQ(calzetti_redlaw(1199.0f), 0.0f);
  EXPECT_EQ(calzetti_redlaw(22001.0f), 0.0f);
}

TEST(GordonLaws, VBandIsOneAndColumnsFollowTheCode) {
  ASSERT_EQ(10000.0f / kLambdaX1p818, 1.818f);
  const float lambda_x3p5 = 10000.0f / 3.5f;
  struct Case {
    const char* code;
    float q_at_x3p5;
  };
  for (const Case& c : {Case{"GD1", 2.11f}, Case{"GD2", 1.983f}, Case{"GD3", 1.8775f}}) {
    SCOPED_TRACE(c.code);
    EXPECT_NEAR(gordontab4_redlaw(kLambdaX1p818, c.code), 1.0f, 1e-6f);
    EXPECT_NEAR(gordontab4_redlaw(lambda_x3p5, c.code), c.q_at_x3p5, kTol);
    EXPECT_EQ(gordontab4_redlaw(1000.0f, c.code), 0.0f);  // x = 10, beyond the table
  }
}

TEST(GordonLaws, UnknownCodeStops) {
  testing::internal::CaptureStdout();
  EXPECT_THROW(gordontab4_redlaw(5500.0f, "GD4"), FatalStop);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_THAT(out, HasSubstr("OOPS! Bad red_law_option = "));
  EXPECT_THAT(out, HasSubstr("GD4"));
}

TEST(HyperzLaws, ValuesAcrossTheirRanges) {
  struct Case {
    int law;
    float lambda;
    float q;
  };
  const Case cases[] = {
      {1, 900.0f, 4.6545455f},     // blue extrapolation
      {1, 4700.0f, 1.225f},        // table interpolation
      {1, 20000.0f, 0.11f},
      {1, 60000.0f, 0.055f},       // half of the 20000 Angstrom value
      {1, 150000.0f, 0.0f},        // clamped
      {2, 1000.0f, 4.1381540f},    // extrapolated ultraviolet curve
      {2, 2175.0f, 3.1313578f},    // the bump
      {2, 3000.0f, 1.7994723f},
      {2, 4700.0f, 1.225f},        // Milky Way table redward of 3650
      {2, 50000.0f, 0.06875f},
      {3, 1150.0f, 4.2126692f},
      {3, 2175.0f, 2.9295875f},
      {3, 3500.0f, 1.6278125f},    // LMC table from 3330
      {4, 22000.0f, 0.0919118f},   // small and positive in the near infrared
      {5, 1000.0f, 3.5547907f},
      {5, 5500.0f, 0.9994791f},
      {5, 15000.0f, 0.2360026f},
      {5, 30000.0f, 0.0f},         // clamped
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "law " << c.law << " at " << c.lambda);
    EXPECT_NEAR(hyperz_redlaw(c.lambda, c.law), c.q, kTol);
  }
}

TEST(HyperzLaws, RedSpecReddensAndDereddens) {
  const float lambda[2] = {4700.0f, 150000.0f};
  const float f_in[2] = {2.0f, 3.0f};
  float red_out[2] = {-1.0f, -1.0f};
  float back[2] = {-1.0f, -1.0f};
  hyperz_red_spec(lambda, f_in, 0.5f, red_out, 1, 2, 1);
  EXPECT_NEAR(red_out[0], 2.0f * std::pow(10.0f, -0.4f * 0.5f * 1.225f), 1e-6f);
  EXPECT_EQ(red_out[1], 3.0f);  // no attenuation beyond the table
  hyperz_red_spec(lambda, red_out, 0.5f, back, 2, 2, 1);
  EXPECT_NEAR(back[0], 2.0f, 1e-6f);

  float untouched[2] = {-1.0f, -1.0f};
  hyperz_red_spec(lambda, f_in, 0.5f, untouched, 3, 2, 1);
  EXPECT_EQ(untouched[0], -1.0f);
  testing::internal::CaptureStdout();
  hyperz_red_spec(lambda, f_in, 0.5f, untouched, 1, 2, 6);
  EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr(" No reddening law is given....."));
  EXPECT_EQ(untouched[0], -1.0f);
}

TEST(CalcRedTerm, EveryBuiltinLawNormalisesAtLNorm) {
  const float l_norm = 4020.0f;
  const float l[4] = {3000.0f, 4020.0f, 6000.0f, 9000.0f};
  for (const char* code : {"CCM", "CAL", "HZ1", "HZ2", "HZ3", "HZ4", "HZ5", "GD1", "GD2", "GD3"}) {
    SCOPED_TRACE(code);
    float red_term[4];
    float q_norm = -1.0f;
    testing::internal::CaptureStdout();
    calc_red_term(code, l_norm, 3.1f, 4, l, red_term, q_norm);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_GT(q_norm, 1.0f);  // the blue has more extinction than V
    EXPECT_EQ(red_term[1], 0.0f);
    EXPECT_GT(red_term[0], -1.0f);
    EXPECT_LT(red_term[0], 0.0f);  // bluer than l_norm: dimmed relative to it
    EXPECT_GT(red_term[3], 0.0f);  // redder: brightened relative to it
  }
}

TEST(CalcRedTerm, MatchesTheLawAndIsZeroOutsideCalzettiRange) {
  const float l_norm = 4020.0f;
  const float l[3] = {1199.0f, 6300.0f, 22001.0f};
  float red_term[3];
  float q_norm = 0.0f;
  calc_red_term("CAL", l_norm, 3.1f, 3, l, red_term, q_norm);
  EXPECT_EQ(q_norm, calzetti_redlaw(l_norm));
  EXPECT_EQ(red_term[0], 0.4f * q_norm);
  EXPECT_EQ(red_term[1], -((calzetti_redlaw(6300.0f) - q_norm) * 0.4f));
  EXPECT_EQ(red_term[2], 0.4f * q_norm);
}

TEST(CalcRedTerm, CcmUsesRV) {
  const float l[1] = {3000.0f};
  float red_31[1], red_50[1];
  float q_31 = 0.0f, q_50 = 0.0f;
  calc_red_term("CCM", 5500.0f, 3.1f, 1, l, red_31, q_31);
  calc_red_term("CCM", 5500.0f, 5.0f, 1, l, red_50, q_50);
  EXPECT_EQ(q_31, cardelli_redlaw(5500.0f, 3.1f));
  EXPECT_EQ(q_50, cardelli_redlaw(5500.0f, 5.0f));
  EXPECT_NE(red_31[0], red_50[0]);
}

// The file law is read from the working directory: each test runs in a
// directory of its own.
class ExtinctionLawFile : public testing::Test {
 protected:
  void SetUp() override {
    old_dir_ = std::filesystem::current_path();
    dir_ = std::filesystem::temp_directory_path() /
           ("korvendal_extinction_" + std::to_string(::getpid()) + "_" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    std::filesystem::current_path(old_dir_);
    std::filesystem::remove_all(dir_);
  }
  static void write_file(const std::string& name, const std::string& text) { std::ofstream(name) << text; }

  std::filesystem::path old_dir_;
  std::filesystem::path dir_;
};

TEST_F(ExtinctionLawFile, InterpolatesLinearlyInInverseWavelength) {
  write_file("ExtinctionLaw.TAB", "4000. 1.2\n5000  1.0\n6000,0.8\n");
  const float l[5] = {4000.0f, 4500.0f, 5000.0f, 5500.0f, 6000.0f};
  float red_term[5];
  float q_norm = -1.0f;
  testing::internal::CaptureStdout();
  calc_red_term("TAB", 5000.0f, 3.1f, 5, l, red_term, q_norm);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[Calc_red_term] --> Will try reading extinction law from file ExtinctionLaw.TAB ... \n"
            "[Calc_red_term] --> Ok! Read Extinction Law file!\n");
  EXPECT_FLOAT_EQ(q_norm, 1.0f);
  // 4500: q = 1.2 - 0.2 (10000/4500 - 2.5)/(2 - 2.5) = 1.0888889 (1.1 if it were linear in lambda).
  EXPECT_NEAR(red_term[1], -0.4f * 0.0888889f, 1e-6f);
  // 5500: q = 1.0 - 0.2 (10000/5500 - 2)/(5/3 - 2) = 0.8909091.
  EXPECT_NEAR(red_term[3], -0.4f * (0.8909091f - 1.0f), 1e-6f);
  EXPECT_EQ(red_term[2], 0.0f);
  // The table's own ends are part of it.
  EXPECT_FLOAT_EQ(red_term[0], -0.4f * 0.2f);
  EXPECT_FLOAT_EQ(red_term[4], 0.4f * 0.2f);
}

TEST_F(ExtinctionLawFile, PixelsInAnyOrderGetTheSameValues) {
  write_file("ExtinctionLaw.TAB", "4000 1.2\n5000 1.0\n6000 0.8\n");
  const float up[3] = {4500.0f, 5000.0f, 5500.0f};
  const float down[3] = {5500.0f, 5000.0f, 4500.0f};
  float red_up[3], red_down[3];
  float q_up = 0.0f, q_down = 0.0f;
  testing::internal::CaptureStdout();
  calc_red_term("TAB", 4020.0f, 3.1f, 3, up, red_up, q_up);
  calc_red_term("TAB", 4020.0f, 3.1f, 3, down, red_down, q_down);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(q_up, q_down);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(red_up[i], red_down[2 - i]);
}

// A table that gives no law is refused, naming the file and the record to
// blame: with it the model would not depend on AV (q = 0 or one value
// everywhere), or its factors would overflow within the AV limits.
TEST_F(ExtinctionLawFile, TablesThatGiveNoLawAreRefused) {
  struct Bad {
    const char* name;
    const char* table;
    float l_norm;
    ExtinctionRange AV;
    int line;
    const char* what;
  };
  const Bad cases[] = {
      {"empty", "", 5000.0f, {0.0f, 1.0f}, 0, "the file is empty: an extinction law needs at least two records"},
      {"one record", "5000 1.0\n", 5000.0f, {0.0f, 1.0f}, 1,
       "an extinction law needs at least two records; the file holds 1"},
      {"decreasing", "6000 0.8\n5000 1.0\n4000 1.2\n", 5000.0f, {0.0f, 1.0f}, 2,
       "the wavelengths must increase: 5000 follows 6000"},
      {"repeated wavelength", "4000 1.2\n5000 1.0\n5000 0.7\n6000 0.5\n", 5000.0f, {0.0f, 1.0f}, 3,
       "the wavelengths must increase: 5000 follows 5000"},
      {"wavelength 0", "0 1.5\n4000 1.2\n6000 0.8\n", 5000.0f, {0.0f, 1.0f}, 1, "the wavelength 0 is not positive"},
      {"begins inside the grid", "4600 1.2\n6000 0.8\n", 5000.0f, {0.0f, 1.0f}, 1,
       "the table begins at 4600 A: the table must cover l_norm and the fit grid, 4500 to 5500 A"},
      {"ends inside the grid", "4000 1.2\n5200 1.0\n", 5000.0f, {0.0f, 1.0f}, 2, "the table ends at 5200 A"},
      {"misses l_norm", "4000 1.2\n5000 1.0\n6000 0.8\n", 6500.0f, {0.0f, 1.0f}, 3,
       "the table ends at 6000 A: the table must cover l_norm and the fit grid, 4500 to 6500 A"},
      {"all zeros", "4000 0\n6000 0\n", 5000.0f, {0.0f, 1.0f}, 0,
       "q is the same at every wavelength of the fit grid"},
      {"one constant", "4000 1\n5000 1\n6000 1\n", 5000.0f, {0.0f, 1.0f}, 0,
       "q is the same at every wavelength of the fit grid"},
      {"q_norm overflows", "4000 1\n5000 1e30\n6000 2\n", 5000.0f, {0.0f, 1.0f}, 2,
       "q_norm = 1e+30 at l_norm makes 10^(0.4 AV q_norm) overflow a float for AV from 0 to 1"},
      {"pixel overflows below AV 0", "4000 99\n5000 1\n6000 1.5\n", 5000.0f, {-20.0f, 4.0f}, 2,
       "(between lines 1 and 2) with q_norm = 1 makes 10^(-0.4 AV (q - q_norm)) overflow a float for AV from -20 "
       "to 4"},
  };
  const float l[3] = {4500.0f, 5000.0f, 5500.0f};
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.name);
    write_file("ExtinctionLaw.BAD", c.table);
    float red_term[3];
    float q_norm = 0.0f;
    testing::internal::CaptureStdout();
    try {
      calc_red_term("BAD", c.l_norm, 3.1f, 3, l, red_term, q_norm, c.AV);
      ADD_FAILURE() << "no InputError";
    } catch (const InputError& e) {
      EXPECT_EQ(e.file(), "ExtinctionLaw.BAD");
      EXPECT_EQ(e.line(), c.line);
      EXPECT_THAT(e.what(), HasSubstr(c.what));
    }
    EXPECT_THAT(testing::internal::GetCapturedStdout(), Not(HasSubstr("Ok!")));
  }
}

// The same huge values within AV limits that keep every factor a float are
// a law like any other.
TEST_F(ExtinctionLawFile, LargeValuesWithinTheAvLimitsAreTaken) {
  write_file("ExtinctionLaw.BIG", "4000 99\n5000 1\n6000 1.5\n");
  const float l[3] = {4500.0f, 5000.0f, 5500.0f};
  float red_term[3];
  float q_norm = 0.0f;
  testing::internal::CaptureStdout();
  calc_red_term("BIG", 5000.0f, 3.1f, 3, l, red_term, q_norm, {0.0f, 0.5f});
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(q_norm, 1.0f);
  EXPECT_LT(red_term[0], -15.0f);
}

TEST_F(ExtinctionLawFile, MissingFileStopsWithItsMessages) {
  // Codes are case-sensitive: "ccm" is not the built-in law but a file name.
  const float l[1] = {5000.0f};
  float red_term[1];
  float q_norm = 0.0f;
  testing::internal::CaptureStdout();
  EXPECT_THROW(calc_red_term("ccm", 5000.0f, 3.1f, 1, l, red_term, q_norm), FatalStop);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[Calc_red_term] --> Will try reading extinction law from file ExtinctionLaw.ccm ... \n"
            "[Calc_red_term] OOPS! Bad red_law_option: ccm\n"
            "[Calc_red_term] File ExtinctionLaw.ccm does not exist either!\n"
            "[Calc_red_term] Run aborted!\n");
}

TEST_F(ExtinctionLawFile, BadRecordNamesFileAndLine) {
  write_file("ExtinctionLaw.BAD", "4000 1.2\n5000 abc\n");
  const float l[1] = {5000.0f};
  float red_term[1];
  float q_norm = 0.0f;
  testing::internal::CaptureStdout();
  try {
    calc_red_term("BAD", 5000.0f, 3.1f, 1, l, red_term, q_norm);
    ADD_FAILURE() << "no InputError";
  } catch (const InputError& e) {
    EXPECT_EQ(e.file(), "ExtinctionLaw.BAD");
    EXPECT_EQ(e.line(), 2);
  }
  testing::internal::GetCapturedStdout();
}

TEST_F(ExtinctionLawFile, TakesAtMost99999Records) {
  auto write_records = [](const std::string& name, int n) {
    std::ofstream out(name);
    for (int i = 0; i < n; ++i) out << 1000 + i << " " << 0.0001 * (1000 + i) << "\n";
  };
  write_records("ExtinctionLaw.MAX", 99999);
  write_records("ExtinctionLaw.BIG", 100000);
  const float l[1] = {5000.0f};
  float red_term[1];
  float q_norm = 0.0f;

  testing::internal::CaptureStdout();
  calc_red_term("MAX", 4020.0f, 3.1f, 1, l, red_term, q_norm);
  testing::internal::GetCapturedStdout();
  EXPECT_FLOAT_EQ(q_norm, 0.402f);

  testing::internal::CaptureStdout();
  EXPECT_THROW(calc_red_term("BIG", 4020.0f, 3.1f, 1, l, red_term, q_norm), FatalStop);
  EXPECT_THAT(testing::internal::GetCapturedStdout(),
              HasSubstr("[Calc_red_term] OOOPS! Should not be here!\n"
                        "[Calc_red_term] Too many points in  your ExtinctionLaw file? Run aborted!\n"));
}

}  // namespace
}  // namespace korvendal
