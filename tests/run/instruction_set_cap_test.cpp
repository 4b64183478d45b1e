// A whole run capped to each instruction set the processor has
// (KORVENDAL_MAX_ISA) writes the same result file and console, byte for
// byte, timing lines apart; a name that is no set stops the run before it
// starts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "model/instruction_sets.h"
#include "run/example_run_support.h"
#include "run/run_test_support.h"

namespace korvendal {
namespace {

using testing::config_text;
using testing::example_data_available;
using testing::read_file;
using testing::ScratchDir;
using testing::stage_example;
using testing::without_timing_line;

// The status stays -1 for a run that did not exit normally, which matches neither 0 nor 2 in the
// tests.
struct CappedRun {
  int status = -1;
  std::string result;
  std::string console;
};

// The example galaxy with short stages, the program's environment carrying
// KORVENDAL_MAX_ISA=`cap`.
CappedRun run_capped(const std::string& cap) {
  ScratchDir dir;
  stage_example(dir,
                config_text({{37, "0      [i_verbose_main]"},
                             {48, "4      [N_chains]"},
                             {73, "2      [N_loops_FF]"},
                             {75, "5.0    [fN_sim_FF]"},
                             {76, "50.0   [fNmax_steps_FF]"},
                             {100, "5.0   [fN_sim_EX0s]"},
                             {101, "50.0  [fNmax_steps_EX0s]"}}),
                "1\nbase/\nspectra/\n./\nout/\n7\n4730.0\n4780.0\n3900.0\n5100.0\n1.0\n1.0\nFIT\n1\n1\n"
                "NGC3522_SDSS_DR8.txt  config  'base/miles10.base'  masks.txt  CCM  0.0  150.0  ngc3522.out\n");
  // The variable is set for this one command only, so the test's own environment stays as it was.
  // Standard error joins the console file, which lets the tests see error messages too.
  const std::string command = "cd '" + dir.path().string() + "' && KORVENDAL_MAX_ISA='" + cap + "' '" +
                              KORVENDAL_BINARY + "' < grid.in > console.txt 2>&1";
  const int status = std::system(command.c_str());
  CappedRun run;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // Files are read into strings before dir goes out of scope. The unknown-set test counts on an
  // empty string when no result was written.
  run.result = read_file(dir.file("out/ngc3522.out"));
  // The console without its timing lines.
  std::istringstream in(read_file(dir.file("console.txt")));
  // Timing lines are dropped here, while the result file's timing line is replaced only when two
  // results are compared.
  for (std::string line; std::getline(in, line);)
    if (line.find("TIME>") == std::string::npos) run.console += line + "\n";
  return run;
}

TEST(InstructionSetCap, EverySetGivesTheSameFiles) {
  if (!example_data_available()) GTEST_SKIP() << "example data absent";
  // The widest set serves as the reference for all the others.
  const CappedRun widest = run_capped(instruction_set_name(widest_supported_set()));
  ASSERT_EQ(widest.status, 0) << widest.console;
  ASSERT_FALSE(widest.result.empty());
  // Stops short of the widest set, which has already run. On a processor with the baseline set
  // only, the loop body does not run and just the reference run is checked.
  for (int set = kBaselineSet; set < widest_supported_set(); ++set) {
    const CappedRun capped = run_capped(instruction_set_name(set));
    ASSERT_EQ(capped.status, 0) << capped.console;
    EXPECT_EQ(without_timing_line(capped.result), without_timing_line(widest.result)) << instruction_set_name(set);
    EXPECT_EQ(capped.console, widest.console) << instruction_set_name(set);
  }
}

TEST(InstructionSetCap, AnUnknownSetStopsTheRunWithExitStatus2) {
  if (!example_data_available()) GTEST_SKIP() << "example data absent";
  const CappedRun run = run_capped("sse9");
  EXPECT_EQ(run.status, 2);
  // The whole console is compared, so any further message, apart from a timing line, fails the
  // test.
  EXPECT_EQ(run.console,
            "korvendal: environment variable KORVENDAL_MAX_ISA: \"sse9\" is not an instruction set: use avx512, "
            "avx2 or baseline, or unset it\n");
  EXPECT_TRUE(run.result.empty());
}

}  // namespace
}  // namespace korvendal
