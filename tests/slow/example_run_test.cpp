// The example run as a user makes it (examples/grid.in with
// examples/config), checked for a physically sensible fit of the example
// galaxy, an old elliptical.
#include <gtest/gtest.h>

#include <string>

#include "run/example_run_support.h"
#include "run/run_test_support.h"
#include "slow/result_reading.h"

namespace korvendal {
namespace {

using testing::example_data_available;
using testing::examples_dir;
using testing::labelled_value;
using testing::population_table;
using testing::PopulationRow;
using testing::read_file;
using testing::run_program;
using testing::ScratchDir;
using testing::stage_example;

// Share of the light of the best model in elements older than `age` years.
float light_older_than(const std::string& result, float age) {
  float old = 0.0f;
  float total = 0.0f;
  for (const PopulationRow& row : population_table(result)) {
    total += row.x_percent;
    if (row.age > age) old += row.x_percent;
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
  // The spectrum is in its rest frame, on the base's (air) wavelength scale.
  EXPECT_NEAR(labelled_value(result, "[v0_min  (km/s)]"), 0.0f, 50.0f);
  const float vd = labelled_value(result, "[vd_min  (km/s)]");
  EXPECT_GE(vd, 80.0f);
  EXPECT_LE(vd, 130.0f);
  EXPECT_GT(light_older_than(result, 5e9f), 0.5f);
}

}  // namespace
}  // namespace korvendal
