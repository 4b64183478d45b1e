// Whole fits of the example galaxy (all stages: first fits, clipping and
// re-fit, burn-in, reduced-base refit), run in-process the way the program
// runs them: the example's spectrum and configuration with the bundled
// 10-element base and the shared data's 42- and 156-element MILES bases.
// One fit per iteration; the minimum over the repetitions is the figure to
// quote on a shared machine. Console output is discarded.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "run/run_loop.h"

namespace korvendal {
namespace {

namespace fs = std::filesystem;

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A scratch directory laid out like examples/, with the base directory and
// base file given; returns the grid text, or "" when data are missing.
std::string stage(const fs::path& dir, const std::string& base_dir, const std::string& base_file) {
  const std::string ex = std::string(KORVENDAL_SOURCE_DIR) + "/examples";
  if (!fs::exists(base_dir) || !fs::exists(base_file) || !fs::exists(ex + "/spectra/NGC3522_SDSS_DR8.txt"))
    return "";
  fs::remove_all(dir);
  fs::create_directories(dir / "out");
  fs::create_directory_symlink(base_dir, dir / "base");
  fs::create_directory_symlink(ex + "/spectra", dir / "spectra");
  fs::create_symlink(ex + "/masks.txt", dir / "masks.txt");
  fs::create_symlink(ex + "/config", dir / "config");
  fs::create_symlink(base_file, dir / "fit.base");
  std::string grid = read_text(ex + "/grid.in");
  const std::string field = "'base/miles10.base'";
  grid.replace(grid.find(field), field.size(), "'fit.base'");
  return grid;
}

void run_fits(benchmark::State& state, const std::string& base_dir, const std::string& base_file) {
  const fs::path dir = fs::temp_directory_path() / ("korvendal_fit_bench_" + std::to_string(::getpid()));
  const std::string grid = stage(dir, base_dir, base_file);
  if (grid.empty()) {
    state.SkipWithError("data absent");
    return;
  }
  const fs::path home = fs::current_path();
  fs::current_path(dir);
  std::ostringstream console;
  std::streambuf* const old = std::cout.rdbuf(console.rdbuf());
  for (auto _ : state) {
    std::istringstream in(grid);
    run_main(in);
    console.str("");
  }
  std::cout.rdbuf(old);
  fs::current_path(home);
  fs::remove_all(dir);
}

const std::string kData = KORVENDAL_DATA_DIR;
const std::string kExamples = std::string(KORVENDAL_SOURCE_DIR) + "/examples";

double minimum(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

void BM_fit_example_10(benchmark::State& state) {
  run_fits(state, kExamples + "/base", kExamples + "/base/miles10.base");
}
void BM_fit_miles42(benchmark::State& state) { run_fits(state, kData + "/miles", kData + "/bases/miles42.base"); }
void BM_fit_miles156(benchmark::State& state) {
  run_fits(state, kData + "/miles", kData + "/bases/miles156.base");
}
BENCHMARK(BM_fit_example_10)->Iterations(1)->Repetitions(2)->ComputeStatistics("min", minimum)->Unit(benchmark::kSecond);
BENCHMARK(BM_fit_miles42)->Iterations(1)->Repetitions(2)->ComputeStatistics("min", minimum)->Unit(benchmark::kSecond);
BENCHMARK(BM_fit_miles156)->Iterations(1)->Repetitions(2)->ComputeStatistics("min", minimum)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace korvendal
