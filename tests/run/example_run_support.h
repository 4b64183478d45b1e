// Runs of the built program on the example galaxy in a scratch directory:
// the example's spectrum, base and masks are linked in, the grid and the
// configuration written by the test.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "run/run_test_support.h"

namespace korvendal::testing {

inline std::string examples_dir() { return std::string(KORVENDAL_SOURCE_DIR) + "/examples"; }

// True when the example's data files are present.
inline bool example_data_available() {
  const std::string ex = examples_dir();
  return fs::exists(ex + "/spectra/NGC3522_SDSS_DR8.txt") && fs::exists(ex + "/base/miles10.base") &&
         fs::exists(ex + "/masks.txt");
}

// A scratch directory laid out like examples/: base/, spectra/ and masks.txt
// linked to the example's, an empty out/, and `config` and `grid.in` as
// given.
inline void stage_example(const ScratchDir& dir, const std::string& config, const std::string& grid) {
  const std::string ex = examples_dir();
  fs::create_directory_symlink(ex + "/base", dir.path() / "base");
  fs::create_directory_symlink(ex + "/spectra", dir.path() / "spectra");
  fs::create_symlink(ex + "/masks.txt", dir.path() / "masks.txt");
  fs::create_directory(dir.path() / "out");
  dir.write("config", config);
  dir.write("grid.in", grid);
}

// Runs the program in `dir` with grid.in on standard input; the console goes
// to console.txt. Returns the exit status.
inline int run_program(const ScratchDir& dir) {
  const std::string command = "cd '" + dir.path().string() + "' && '" + KORVENDAL_BINARY +
                              "' < grid.in > console.txt 2>&1";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The result file with its timing line, the only one that changes from run
// to run, replaced by a fixed text.
inline std::string without_timing_line(const std::string& result) {
  std::istringstream in(result);
  std::string out;
  std::string line;
  while (std::getline(in, line)) {
    if (line.find("[idt_all, wdt_TotTime") != std::string::npos) line = "<timing line>";
    out += line + "\n";
  }
  return out;
}

}  // namespace korvendal::testing
