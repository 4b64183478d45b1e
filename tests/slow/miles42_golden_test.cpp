// The example galaxy fitted with 42 MILES populations (the example's
// configuration and spectrum, the shared data's miles42.base): the result
// file, timing line aside, must stay byte for byte what it is. The fit
// exercises every stage on a base several blocks of elements wide, so any
// change of summation order or precision in the model shows here.
#include <gtest/gtest.h>

#include <filesystem>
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
using testing::without_timing_line;

namespace fs = std::filesystem;

const std::string kGolden = std::string(KORVENDAL_SOURCE_DIR) + "/tests/slow/golden/ngc3522_miles42.out";

TEST(Miles42Golden, ResultFileIsByteForByteTheGolden) {
  const std::string data = KORVENDAL_DATA_DIR;
  if (!example_data_available() || !fs::exists(data + "/bases/miles42.base") || !fs::exists(data + "/miles"))
    GTEST_SKIP() << "example or shared data absent";
  ScratchDir dir;
  const std::string ex = examples_dir();
  fs::create_directory_symlink(data + "/miles", dir.path() / "base");
  fs::create_directory_symlink(ex + "/spectra", dir.path() / "spectra");
  fs::create_symlink(ex + "/masks.txt", dir.path() / "masks.txt");
  fs::create_symlink(data + "/bases/miles42.base", dir.path() / "miles42.base");
  fs::create_directory(dir.path() / "out");
  dir.write("config", read_file(ex + "/config"));
  std::string grid = read_file(ex + "/grid.in");
  const std::string base_field = "'base/miles10.base'";
  const std::string out_field = "NGC3522_SDSS_DR8.out";
  ASSERT_NE(grid.find(base_field), std::string::npos);
  grid.replace(grid.find(base_field), base_field.size(), "'miles42.base'");
  ASSERT_NE(grid.find(out_field), std::string::npos);
  grid.replace(grid.find(out_field), out_field.size(), "NGC3522_42.out");
  dir.write("grid.in", grid);

  ASSERT_EQ(run_program(dir), 0) << read_file(dir.file("console.txt"));
  const std::string result = read_file(dir.file("out/NGC3522_42.out"));
  ASSERT_FALSE(result.empty()) << read_file(dir.file("console.txt"));
  // Compared whole: a difference anywhere is a failure (gtest shows both).
  EXPECT_EQ(without_timing_line(result), read_file(kGolden));
}

}  // namespace
}  // namespace korvendal
