// Shared helpers of the spectral-input tests: a captured console, a scratch
// directory for small input files, and settings for a small synthetic
// galaxy.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include <unistd.h>

#include "input/input_settings.h"
#include "input/spectral_input.h"
#include "model/fit_state.h"
#include "run/run_state.h"

namespace korvendal::testing_input {

// Collects what std::cout receives while it lives.
class CoutCapture {
 public:
  CoutCapture() : old_(std::cout.rdbuf(buffer_.rdbuf())) {}
  ~CoutCapture() { std::cout.rdbuf(old_); }
  std::string text() const { return buffer_.str(); }

 private:
  std::ostringstream buffer_;
  std::streambuf* old_;
};

// The fit state is large: one instance serves every test, cleared as the
// driver clears it for a new galaxy.
inline FitState& fresh_state() {
  static const std::unique_ptr<FitState> st = make_run_state();
  st->reset_for_galaxy(1.0f);
  reset_input_tables(*st);
  st->base.N_base = 0;
  st->yav_stuff = YavStuffRecord{};
  return *st;
}

// A fresh directory under the system's temporary directory, one per process
// and test, removed at the end of the test.
class ScratchDir {
 public:
  ScratchDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The test's name as a hash: the whole name would push the paths of the
    // tests' files past the 100 characters a path keeps.
    const std::size_t test = std::hash<std::string>{}(std::string(info->test_suite_name()) + "." + info->name());
    path_ = std::filesystem::temp_directory_path() /
            (std::string("korvendal_input_") + std::to_string(::getpid()) + "_" + std::to_string(test % 1000000007));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~ScratchDir() { std::filesystem::remove_all(path_); }
  std::string dir() const { return path_.string() + "/"; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }
  std::string write(const std::string& name, const std::string& content) const {
    std::ofstream(file(name)) << content;
    return file(name);
  }

 private:
  std::filesystem::path path_;
};

inline std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Rows "l f" of a linear spectrum f = a + b (l - l0), one per step.
inline std::string linear_rows(float l0, float step, int n, float a, float b) {
  std::ostringstream s;
  s.precision(9);
  for (int i = 0; i < n; ++i) {
    const float l = l0 + static_cast<float>(i) * step;
    s << "  " << l << "  " << a + b * (l - l0) << "\n";
  }
  return s.str();
}

// Settings of a quiet galaxy fitted from 4000 to 5000 Angstrom in steps of
// 1, normalised at 4500; the file names are filled by each test.
inline InputSettings quiet_settings(const std::string& dir) {
  InputSettings s;
  s.l_ini = 4000.0f;
  s.l_fin = 5000.0f;
  s.dl = 1.0f;
  s.dir_obs = dir;
  s.dir_base = dir;
  s.dir_masks = dir;
  s.red_law_option = "CCM";
  s.l_norm = 4500.0f;
  s.llow_norm = 4450.0f;
  s.lupp_norm = 4550.0f;
  s.YAV_low = 0.0f;
  s.YAV_upp = 1.0f;
  s.dl_cushion = 10.0f;
  s.fobs_cut = 0.0f;
  return s;
}

}  // namespace korvendal::testing_input
