// The example run as a user makes it (examples/grid.in with
// examples/config), checked for a physically sensible fit of the example
// galaxy, an old elliptical.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "run/example_run_support.h"
#include "run/run_test_support.h"

namespace korvendal {
namespace {

using testing::example_data_available;
using testing::examples_dir;
using testing::read_file;
using testing::run_program;
using testing::ScratchDir;
using testing::stage_example;

// The number in front of the line labelled `label`.
float labelled_value(const std::string& result, const std::string& label) {
  const std::size_t at = result.find(label);
  if (at == std::string::npos) {
    ADD_FAILURE() << "no line " << label;
    return 0.0f;
  }
  const std::size_t line_start = result.rfind('\n', at) + 1;
  return std::stof(result.substr(line_start, at - line_start));
}

// Share of the light of the best model in elements older than `age` years.
float light_older_than(const std::string& result, float age) {
  std::istringstream in(result.substr(result.find("# j     x_j(%)")));
  std::string line;
  std::getline(in, line);
  float old = 0.0f;
  float total = 0.0f;
  while (std::getline(in, line) && !line.empty()) {
    std::istringstream row(line);
    int j;
    float x, mini, mcor, age_j;
    row >> j >> x >> mini >> mcor >> age_j;
    total += x;
    if (age_j > age) old += x;
  }
  return old / total;
}

TEST(ExampleRun, FitsTheExampleGalaxy) {
  if (!example_data_available()) GTEST_SKIP() << "example data absent";
  ScratchDir dir;
  stage_example(dir, read_file(examples_dir() + "/config"), read_file(examples_dir() + "/grid.in"));
  ASSERT_EQ(run_program(dir), 0) << read_file(dir.file("console.txt"));
  const std::string result = read_file(dir.file("out/NGC3522_SDSS_DR8.out"));
  ASSERT_FALSE(result.empty());

  EXPECT_NEAR(labelled_value(result, "[chi2/Nl_eff]"), 1.0f, 0.5f);
  // The galaxy's wavelengths are in vacuum, the base's in air: the fitted
  // shift holds the difference, about 85 km/s in this range.
  EXPECT_NEAR(labelled_value(result, "[v0_min  (km/s)]"), 85.0f, 50.0f);
  const float vd = labelled_value(result, "[vd_min  (km/s)]");
  EXPECT_GE(vd, 80.0f);
  EXPECT_LE(vd, 130.0f);
  EXPECT_GT(light_older_than(result, 5e9f), 0.5f);
}

}  // namespace
}  // namespace korvendal
