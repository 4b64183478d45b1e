// The whole program on the example galaxy with small stage sizes: its
// result file must not change unless a change means it to, and the same
// grid must give the same result file twice.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "run/example_run_support.h"
#include "run/run_test_support.h"

namespace korvendal {
namespace {

using testing::config_text;
using testing::example_data_available;
using testing::read_file;
using testing::run_program;
using testing::ScratchDir;
using testing::stage_example;
using testing::without_timing_line;

const std::string kGolden = std::string(KORVENDAL_SOURCE_DIR) + "/tests/run/golden/ngc3522_small.out";

// Few chains and short stages: a fit in well under a second.
std::string small_config() {
  return config_text({{37, "0      [i_verbose_main]"},
                      {38, "0      [i_verbose]"},
                      {48, "4      [N_chains]"},
                      {73, "2      [N_loops_FF]"},
                      {75, "5.0    [fN_sim_FF]"},
                      {76, "50.0   [fNmax_steps_FF]"},
                      {100, "5.0   [fN_sim_EX0s]"},
                      {101, "50.0  [fNmax_steps_EX0s]"}});
}

// The example's grid over a shorter range, 3900 to 5100 A.
std::string example_grid() {
  return "1\nbase/\nspectra/\n./\nout/\n7\n4730.0\n4780.0\n3900.0\n5100.0\n1.0\n1.0\nFIT\n1\n1\n"
         "NGC3522_SDSS_DR8.txt  config  'base/miles10.base'  masks.txt  CCM  0.0  150.0  ngc3522.out\n";
}

// The first line where two texts differ, with its number, or "" when they
// are equal.
std::string first_difference(const std::string& got, const std::string& expected) {
  std::istringstream a(got);
  std::istringstream b(expected);
  std::string la;
  std::string lb;
  for (int n = 1;; ++n) {
    const bool more_a = static_cast<bool>(std::getline(a, la));
    const bool more_b = static_cast<bool>(std::getline(b, lb));
    if (!more_a && !more_b) return "";
    if (!more_a || !more_b || la != lb)
      return "line " + std::to_string(n) + ":\n  got      \"" + (more_a ? la : "<end>") + "\"\n  expected \"" +
             (more_b ? lb : "<end>") + "\"";
  }
}

// The result file of one run of the small configuration.
std::string run_small_fit() {
  ScratchDir dir;
  stage_example(dir, small_config(), example_grid());
  EXPECT_EQ(run_program(dir), 0) << read_file(dir.file("console.txt"));
  return read_file(dir.file("out/ngc3522.out"));
}

// Regenerate after an intended change of the results with
// KORVENDAL_UPDATE_GOLDEN=1 and review the difference.
TEST(ExampleFit, ResultFileMatchesTheGolden) {
  if (!example_data_available()) GTEST_SKIP() << "example data absent";
  const std::string result = without_timing_line(run_small_fit());
  ASSERT_FALSE(result.empty());
  if (std::getenv("KORVENDAL_UPDATE_GOLDEN") != nullptr) {
    std::filesystem::create_directories(std::filesystem::path(kGolden).parent_path());
    std::ofstream(kGolden) << result;
    GTEST_SKIP() << "golden file rewritten: " << kGolden;
  }
  EXPECT_EQ(first_difference(result, read_file(kGolden)), "");
}

TEST(ExampleFit, SameGridSameResultFile) {
  if (!example_data_available()) GTEST_SKIP() << "example data absent";
  const std::string first = run_small_fit();
  const std::string second = run_small_fit();
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first_difference(without_timing_line(first), without_timing_line(second)), "");
}

// A second row with an unquoted absolute base path: the slash ends the row
// before its base, masks, law, kinematics and result file are read. The run
// stops there with exit status 2 and says so, instead of fitting the galaxy
// with the first row's files and writing over the first result. Quoted, the
// same path is read whole.
TEST(ExampleFit, UnquotedPathInASecondRowStopsTheRun) {
  if (!example_data_available()) GTEST_SKIP() << "example data absent";
  const std::string base = testing::examples_dir() + "/base/miles10.base";
  if (base.size() > 100) GTEST_SKIP() << "the example's path is longer than a file name may be";
  const std::string header = example_grid().substr(0, example_grid().find("NGC3522"));
  const std::string first_row =
      "NGC3522_SDSS_DR8.txt  config  'base/miles10.base'  masks.txt  CCM  0.0  150.0  ngc3522.out\n";
  const std::string expected = without_timing_line(run_small_fit());
  ASSERT_FALSE(expected.empty());

  ScratchDir dir;
  stage_example(dir, small_config(),
                "2" + header.substr(1) + first_row + "NGC3522_SDSS_DR8.txt config " + base +
                    " masks.txt CCM 0.0 150.0 second.out\n");
  EXPECT_EQ(run_program(dir), 2);
  const std::string console = read_file(dir.file("console.txt"));
  EXPECT_NE(console.find("korvendal: standard input, line 17: grid row 2: a slash (at \"" + base +
                         "\") ends the record before arq_base, arq_masks, red_law_option, v0_ini, vd_ini and "
                         "arq_out are read; a path with a slash must be quoted, as in '" + base + "'\n"),
            std::string::npos)
      << console;
  EXPECT_EQ(first_difference(without_timing_line(read_file(dir.file("out/ngc3522.out"))), expected), "");
  EXPECT_FALSE(std::filesystem::exists(dir.file("out/second.out")));

  ScratchDir quoted;
  stage_example(quoted, small_config(),
                "2" + header.substr(1) + first_row + "NGC3522_SDSS_DR8.txt config '" + base +
                    "' masks.txt CCM 0.0 150.0 second.out\n");
  EXPECT_EQ(run_program(quoted), 0) << read_file(quoted.file("console.txt"));
  EXPECT_TRUE(std::filesystem::exists(quoted.file("out/second.out")));
}

// A grid of `rows` copies of the example galaxy seeded `idum`, galaxy k
// writing gk.out.
std::string copies_grid(int rows, int idum) {
  std::string grid = std::to_string(rows) + "\nbase/\nspectra/\n./\nout/\n" + std::to_string(idum) +
                     "\n4730.0\n4780.0\n3900.0\n5100.0\n1.0\n1.0\nFIT\n1\n1\n";
  for (int k = 1; k <= rows; ++k)
    grid += "NGC3522_SDSS_DR8.txt  config  'base/miles10.base'  masks.txt  CCM  0.0  150.0  g" +
            std::to_string(k) + ".out\n";
  return grid;
}

// Galaxy k of a grid is fitted as a one-galaxy grid with its seed would fit
// it: nothing of the galaxies before it (a spare Gaussian deviate included)
// reaches its fit. This is what lets a grid be split into one job per galaxy.
TEST(ExampleFit, GalaxyOfAGridFitsAsOnItsOwnWithItsSeed) {
  if (!example_data_available()) GTEST_SKIP() << "example data absent";
  ScratchDir whole;
  stage_example(whole, small_config(), copies_grid(4, 7));
  ASSERT_EQ(run_program(whole), 0) << read_file(whole.file("console.txt"));
  for (int k = 2; k <= 4; ++k) {
    ScratchDir alone;
    std::string grid = copies_grid(1, -7 - (k - 1));
    grid.replace(grid.find("g1.out"), 6, "g" + std::to_string(k) + ".out");
    stage_example(alone, small_config(), grid);
    ASSERT_EQ(run_program(alone), 0) << read_file(alone.file("console.txt"));
    const std::string name = "out/g" + std::to_string(k) + ".out";
    EXPECT_EQ(first_difference(without_timing_line(read_file(alone.file(name))),
                               without_timing_line(read_file(whole.file(name)))),
              "")
        << "galaxy " << k;
  }
}

// A galaxy whose S/N window holds no usable pixel (every pixel of it
// flagged) has its window widened to its whole spectrum, and its console
// says so; the galaxy after it is measured in the grid's window again, so
// its result file is that of its one-galaxy run.
TEST(ExampleFit, WidenedSignalToNoiseWindowEndsWithItsGalaxy) {
  if (!example_data_available()) GTEST_SKIP() << "example data absent";
  const std::string spectrum = read_file(testing::examples_dir() + "/spectra/NGC3522_SDSS_DR8.txt");
  std::istringstream rows(spectrum);
  std::string flagged;
  std::string line;
  while (std::getline(rows, line)) {
    std::istringstream values(line);
    double l = 0.0;
    std::string flux;
    std::string err;
    values >> l >> flux >> err;
    flagged += (l > 4700.0 && l < 4810.0) ? std::to_string(l) + "  " + flux + "  " + err + "  2\n" : line + "\n";
  }
  const std::string header = "\nbase/\n./\n./\nout/\n";
  const std::string settings = "\n4730.0\n4780.0\n3900.0\n5100.0\n1.0\n1.0\nFIT\n1\n1\n";
  const std::string normal_row = "'spectra/NGC3522_SDSS_DR8.txt'  config  'base/miles10.base'  masks.txt  CCM  0.0  "
                                 "150.0  g2.out\n";

  ScratchDir whole;
  stage_example(whole, small_config(),
                "2" + header + "7" + settings +
                    "flagged.txt  config  'base/miles10.base'  masks.txt  CCM  0.0  150.0  g1.out\n" + normal_row);
  whole.write("flagged.txt", flagged);
  ASSERT_EQ(run_program(whole), 0) << read_file(whole.file("console.txt"));
  const std::string console = read_file(whole.file("console.txt"));
  const std::size_t widened = console.find("**> ATT: no usable pixel in the S/N window  4730.00 - 4780.00 A: "
                                           "widened to ");
  ASSERT_NE(widened, std::string::npos) << console;
  EXPECT_EQ(console.find("widened", console.find('\n', widened)), std::string::npos)
      << "only the flagged galaxy widens it";
  EXPECT_EQ(read_file(whole.file("out/g1.out")).find(" 4730.00                                 [llow_SN"),
            std::string::npos)
      << "the flagged galaxy's result shows the window it was measured in";

  ScratchDir alone;
  stage_example(alone, small_config(), "1" + header + "-8" + settings + normal_row);
  ASSERT_EQ(run_program(alone), 0) << read_file(alone.file("console.txt"));
  const std::string result = without_timing_line(read_file(alone.file("out/g2.out")));
  ASSERT_NE(result.find(" 4730.00                                 [llow_SN"), std::string::npos) << result;
  EXPECT_EQ(first_difference(without_timing_line(read_file(whole.file("out/g2.out"))), result), "");
}

// A grid that switches from one base to another and back: each galaxy that
// keeps the base of the one before it takes that base as read, each that
// names another reads its own, and every galaxy still fits as it would on
// its own with its seed. The second base lists the solar-metallicity half of
// the example's, written an hour back so that its read is kept.
TEST(ExampleFit, GalaxiesSwitchingBasesFitAsOnTheirOwn) {
  if (!example_data_available()) GTEST_SKIP() << "example data absent";
  const char* const bases[] = {"'base/miles10.base'", "half.base", "half.base", "'base/miles10.base'"};
  const auto stage_half_base = [](const ScratchDir& dir) {
    std::string half = "5\n";
    for (const char* t : {"01.0000", "01.9953", "03.9811", "07.9433", "15.8489"})
      half += std::string("Mun1.30Zp0.22T") + t + ".txt  1e9  0.03153  MILES  1.0  0  0.0\n";
    dir.write("half.base", half);
    std::filesystem::last_write_time(dir.file("half.base"),
                                     std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
  };
  const auto row = [&](int k) {
    return std::string("NGC3522_SDSS_DR8.txt  config  ") + bases[k - 1] + "  masks.txt  CCM  0.0  150.0  g" +
           std::to_string(k) + ".out\n";
  };
  const std::string header = copies_grid(0, 7).substr(1);
  std::string grid = "4" + header;
  for (int k = 1; k <= 4; ++k) grid += row(k);
  ScratchDir whole;
  stage_example(whole, small_config(), grid);
  stage_half_base(whole);
  ASSERT_EQ(run_program(whole), 0) << read_file(whole.file("console.txt"));
  for (int k = 2; k <= 4; ++k) {
    ScratchDir alone;
    std::string one = "1" + header;
    one.replace(one.find("\n7\n"), 3, "\n" + std::to_string(-7 - (k - 1)) + "\n");
    stage_example(alone, small_config(), one + row(k));
    stage_half_base(alone);
    ASSERT_EQ(run_program(alone), 0) << read_file(alone.file("console.txt"));
    const std::string name = "out/g" + std::to_string(k) + ".out";
    const std::string expected = without_timing_line(read_file(alone.file(name)));
    ASSERT_FALSE(expected.empty()) << "galaxy " << k;
    EXPECT_EQ(first_difference(without_timing_line(read_file(whole.file(name))), expected), "") << "galaxy " << k;
  }
}

}  // namespace
}  // namespace korvendal
