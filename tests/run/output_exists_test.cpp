#include "run/output_exists.h"

#include <gtest/gtest.h>

#include "run/errors.h"
#include "run/run_test_support.h"
#include "textio/text.h"

namespace korvendal {
namespace {

using testing::CoutCapture;
using testing::read_file;
using testing::ScratchDir;

TEST(OutputExists, ExistingResultIsSkippedAndLeftAlone) {
  ScratchDir dir;
  dir.write("galaxy.out", "an earlier result\n");
  const std::string arq_out = fixed_text("galaxy.out", kPathLength);
  CoutCapture capture;
  EXPECT_TRUE(output_exists_test(fixed_text(dir.file("galaxy.out"), kPathLength), arq_out));
  EXPECT_EQ(capture.text(), " OOPS! arq_out already exists!! Skipping " + arq_out + "\n");
  EXPECT_EQ(read_file(dir.file("galaxy.out")), "an earlier result\n");
}

TEST(OutputExists, NewResultGetsThePlaceholder) {
  ScratchDir dir;
  CoutCapture capture;
  EXPECT_FALSE(output_exists_test(fixed_text(dir.file("galaxy.out"), kPathLength),
                                  fixed_text("galaxy.out", kPathLength)));
  EXPECT_EQ(capture.text(), "");
  EXPECT_EQ(read_file(dir.file("galaxy.out")), "This file will be overwritten in a few minutes...\n");
}

TEST(OutputExists, PlaceholderInAMissingDirectoryNamesTheFile) {
  ScratchDir dir;
  const std::string path = dir.file("no_such_dir/galaxy.out");
  try {
    output_exists_test(fixed_text(path, kPathLength), fixed_text("galaxy.out", kPathLength));
    ADD_FAILURE() << "no error";
  } catch (const InputError& e) {
    EXPECT_EQ(e.file(), path);
  }
}

}  // namespace
}  // namespace korvendal
