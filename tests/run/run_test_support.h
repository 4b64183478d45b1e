// Helpers shared by the run-control tests: a scratch directory, a copy of
// the example configuration with some lines replaced, the grid text, and
// capture of standard output.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace korvendal::testing {

namespace fs = std::filesystem;

// A fresh directory, removed with its contents at the end of the test.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (fs::temp_directory_path() / "korvendal_run_XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "cannot create a scratch directory";
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const fs::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }
  void write(const std::string& name, const std::string& content) const {
    std::ofstream(path_ / name) << content;
  }

 private:
  fs::path path_;
};

inline std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The lines of the example configuration, with `replaced` lines (numbered
// from 1) swapped in; `keep_lines` > 0 cuts the file after that many lines.
inline std::string config_text(const std::map<int, std::string>& replaced = {}, int keep_lines = 0) {
  std::ifstream in(std::string(KORVENDAL_SOURCE_DIR) + "/examples/config");
  std::string out;
  std::string line;
  for (int n = 1; std::getline(in, line); ++n) {
    if (keep_lines > 0 && n > keep_lines) break;
    const auto it = replaced.find(n);
    out += (it == replaced.end() ? line : it->second) + "\n";
  }
  return out;
}

// A grid header (one value per line, each with a comment) and its rows.
// Header values are texts as they stand in the file.
struct GridText {
  const char* N_fits = "1";
  const char* dir_base = "base/";
  const char* dir_obs = "spectra/";
  const char* dir_masks = "./";
  const char* dir_out = "out/";
  const char* idum = "7";
  const char* fit_mode = "FIT";
  const char* IsErrSpecAvailable = "1";
  const char* IsFlagSpecAvailable = "1";
  std::vector<std::string> rows = {"obs.txt config base.txt masks.txt CCM 0.0 150.0 result.out"};
  int header_values = 15;  // fewer: the grid ends inside its header

  std::string str() const {
    const std::string values[] = {N_fits,   dir_base, dir_obs, dir_masks, dir_out, idum,
                                  "4730.0", "4780.0", "3800.0", "7000.0", "1.0",  "1.0",
                                  fit_mode, IsErrSpecAvailable, IsFlagSpecAvailable};
    std::string out;
    for (int k = 0; k < header_values; ++k) out += values[k] + "    [comment]\n";
    if (header_values < 15) return out;
    for (const std::string& r : rows) out += r + "\n";
    return out;
  }
};

// How a run of the built program in a scratch directory ended: its exit
// status, standard output and standard error.
struct ProgramOutcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the program in `dir` with grid.in on standard input.
inline ProgramOutcome run_program_in(const ScratchDir& dir) {
  const std::string command = "cd '" + dir.path().string() + "' && '" KORVENDAL_BINARY
                              "' < grid.in > stdout.txt 2> stderr.txt";
  const int raw = std::system(command.c_str());
  ProgramOutcome o;
  o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  o.out = read_file(dir.file("stdout.txt"));
  o.err = read_file(dir.file("stderr.txt"));
  return o;
}

// `needles` must appear in `text` in this order.
inline void expect_in_order(const std::string& text, const std::vector<std::string>& needles) {
  std::size_t from = 0;
  for (const std::string& needle : needles) {
    const std::size_t at = text.find(needle, from);
    ASSERT_NE(at, std::string::npos) << "missing or out of order: [" << needle << "] in\n" << text;
    from = at + needle.size();
  }
}

// Everything written to std::cout while it lives.
class CoutCapture {
 public:
  CoutCapture() : saved_(std::cout.rdbuf(buffer_.rdbuf())) {}
  ~CoutCapture() { std::cout.rdbuf(saved_); }
  std::string text() const { return buffer_.str(); }

 private:
  std::ostringstream buffer_;
  std::streambuf* saved_;
};

}  // namespace korvendal::testing
