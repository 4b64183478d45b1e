// Whole fits of the example galaxy (all stages: first fits, clipping and
// re-fit, burn-in, reduced-base refit), run in-process the way the program
// runs them: the example's spectrum and configuration with the bundled
// 10-element base and the shared data's 42- and 156-element MILES bases.
// Also the same galaxy seen through dust (its flux and error dimmed by
// AV = 2.5 of the Milky Way law), fitted with and without extra extinction
// for the populations younger than 2 Gyr: a fit that settles where those
// elements sit behind more than 3 mag.
// One fit per iteration; the minimum over the repetitions is the figure to
// quote on a shared machine. Console output is discarded.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "model/extinction_laws.h"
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

// The reddened galaxy: NGC 3522's flux and error multiplied by
// 10^(-0.4 A_lambda), A_lambda = AV q(lambda) with the Milky Way law
// (R_V = 3.1, the law the fit uses); wavelengths and flags as they are.
void write_reddened_spectrum(const std::string& from, const std::string& to, float AV) {
  std::ifstream in(from);
  std::FILE* out = std::fopen(to.c_str(), "w");
  if (!in || out == nullptr) throw std::runtime_error("cannot stage the reddened spectrum " + to);
  double l = 0.0, f = 0.0, e = 0.0;
  int flag = 0;
  while (in >> l >> f >> e >> flag) {
    const double dim = std::pow(10.0, -0.4 * static_cast<double>(AV) *
                                          static_cast<double>(cardelli_redlaw(static_cast<float>(l), 3.1f)));
    std::fprintf(out, "%10.3f %13.6e %13.6e %3d\n", l, f * dim, e * dim, flag);
  }
  std::fclose(out);
}

// A copy of a base file whose extra-extinction flag (sixth column) is 1 for
// the elements younger than `young_below` years and 0 for the others
// (young_below <= 0: no element flagged).
void write_base_with_young_flagged(const std::string& from, const std::string& to, double young_below) {
  std::ifstream in(from);
  std::ofstream out(to);
  if (!in || !out) throw std::runtime_error("cannot stage the base file " + to);
  std::string line;
  std::getline(in, line);
  out << line << "\n";
  while (std::getline(in, line)) {
    std::istringstream row(line);
    std::string file, name;
    double age = 0.0, Z = 0.0, Mstars = 0.0, aFe = 0.0;
    int flag = 0;
    if (!(row >> file >> age >> Z >> name >> Mstars >> flag >> aFe)) continue;
    out << file << "  " << age << "  " << Z << "  " << name << "  " << Mstars << "  "
        << (age < young_below ? 1 : 0) << "  " << aFe << "\n";
  }
}

// The example layout for the reddened galaxy, fitted with the base file
// `base_file` whose young elements are flagged or not.
std::string stage_reddened(const fs::path& dir, const std::string& base_dir, const std::string& base_file,
                           bool flag_young) {
  const std::string ex = std::string(KORVENDAL_SOURCE_DIR) + "/examples";
  if (!fs::exists(base_dir) || !fs::exists(base_file) || !fs::exists(ex + "/spectra/NGC3522_SDSS_DR8.txt"))
    return "";
  fs::remove_all(dir);
  fs::create_directories(dir / "out");
  fs::create_directories(dir / "spectra");
  fs::create_directory_symlink(base_dir, dir / "base");
  fs::create_symlink(ex + "/masks.txt", dir / "masks.txt");
  fs::create_symlink(ex + "/config", dir / "config");
  write_reddened_spectrum(ex + "/spectra/NGC3522_SDSS_DR8.txt", (dir / "spectra/NGC3522_AV2.5.txt").string(),
                          2.5f);
  write_base_with_young_flagged(base_file, (dir / "fit.base").string(), flag_young ? 2.0e9 : 0.0);
  std::string grid = read_text(ex + "/grid.in");
  const std::string field = "'base/miles10.base'";
  grid.replace(grid.find(field), field.size(), "'fit.base'");
  const std::string spectrum = "NGC3522_SDSS_DR8.txt";
  grid.replace(grid.find(spectrum), spectrum.size(), "NGC3522_AV2.5.txt");
  return grid;
}

void run_fits(benchmark::State& state, const std::string& base_dir, const std::string& base_file,
              int reddened = -1) {
  const fs::path dir = fs::temp_directory_path() / ("korvendal_fit_bench_" + std::to_string(::getpid()));
  const std::string grid =
      reddened < 0 ? stage(dir, base_dir, base_file) : stage_reddened(dir, base_dir, base_file, reddened == 1);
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
// The reddened galaxy, young elements flagged (1) or not (0).
void BM_fit_reddened42(benchmark::State& state) {
  run_fits(state, kData + "/miles", kData + "/bases/miles42.base", static_cast<int>(state.range(0)));
}
void BM_fit_reddened156(benchmark::State& state) {
  run_fits(state, kData + "/miles", kData + "/bases/miles156.base", static_cast<int>(state.range(0)));
}
BENCHMARK(BM_fit_example_10)->Iterations(1)->Repetitions(2)->ComputeStatistics("min", minimum)->Unit(benchmark::kSecond);
BENCHMARK(BM_fit_miles42)->Iterations(1)->Repetitions(2)->ComputeStatistics("min", minimum)->Unit(benchmark::kSecond);
BENCHMARK(BM_fit_miles156)->Iterations(1)->Repetitions(2)->ComputeStatistics("min", minimum)->Unit(benchmark::kSecond);
BENCHMARK(BM_fit_reddened42)->ArgName("flagged")->Arg(0)->Arg(1)->Iterations(1)->Repetitions(2)
    ->ComputeStatistics("min", minimum)->Unit(benchmark::kSecond);
BENCHMARK(BM_fit_reddened156)->ArgName("flagged")->Arg(0)->Arg(1)->Iterations(1)->Repetitions(2)
    ->ComputeStatistics("min", minimum)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace korvendal
