// The base of a grid whose galaxies all name one base file: the per-galaxy
// input stage of the driver (reset, observed spectrum, base, masks,
// resampling, weights, normalisation, S/N, extinction terms, records) over a
// 100-galaxy grid of the example galaxy, with the base read once and kept
// (`keep`: 1) and with every galaxy reading it again (`keep`: 0, as before
// the base was kept). The galaxy's fit itself, the same either way, is left
// out: `BM_fit_*` measure it. One iteration is one galaxy; each repetition is
// a grid of its own, from a fresh state, so its first galaxy reads the base.
// Quote CPU time.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "input/spectral_input.h"
#include "input/stored_base.h"
#include "model/fit_state.h"
#include "run/config.h"
#include "run/galaxy_input_settings.h"
#include "run/grid.h"
#include "run/run_state.h"
#include "textio/record_reader.h"

namespace korvendal {
namespace {

namespace fs = std::filesystem;

const std::string kData = KORVENDAL_DATA_DIR;
const std::string kExamples = std::string(KORVENDAL_SOURCE_DIR) + "/examples";

void run_grid(benchmark::State& state, const std::string& base_dir, const std::string& base_file) {
  const bool keep = state.range(0) != 0;
  const std::string ex = kExamples;
  if (!fs::exists(base_file) || !fs::exists(ex + "/spectra/NGC3522_SDSS_DR8.txt")) {
    state.SkipWithError("data absent");
    return;
  }
  // A scratch directory laid out like examples/, the base linked in as
  // base/ and fit.base.
  const fs::path dir = fs::temp_directory_path() / ("korvendal_base_reuse_bench_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::create_directory_symlink(base_dir, dir / "base");
  fs::create_directory_symlink(ex + "/spectra", dir / "spectra");
  fs::create_symlink(ex + "/masks.txt", dir / "masks.txt");
  fs::create_symlink(ex + "/config", dir / "config");
  fs::create_symlink(base_file, dir / "fit.base");
  const fs::path home = fs::current_path();
  fs::current_path(dir);

  std::istringstream grid_text(
      "1\nbase/\nspectra/\n./\nout/\n7\n4730.0\n4780.0\n3800.0\n7000.0\n1.0\n1.0\nFIT\n1\n1\n"
      "NGC3522_SDSS_DR8.txt  config  fit.base  masks.txt  CCM  0.0  150.0  out.txt\n");
  RecordReader grid(grid_text, "grid");
  GridHeader run;
  GridRow row;
  Config cfg;
  read_grid_header(grid, run);
  read_grid_row(grid, row, 1);
  read_config(row.arq_config, cfg);
  const InputSettings input = galaxy_input_settings(run, row, cfg);

  const std::unique_ptr<FitState> st = make_run_state();
  st->stored_base->enabled = keep;
  std::ostringstream console;
  std::streambuf* const old = std::cout.rdbuf(console.rdbuf());
  for (auto _ : state) {
    st->reset_for_galaxy(run.fscale_chi2);
    read_spectral_input(*st, input, run.llow_SN, run.lupp_SN);
    if (prepare_spectral_input(*st, input, run.llow_SN, run.lupp_SN) != PreparedSpectra::kReady) {
      state.SkipWithError("galaxy not prepared");
      break;
    }
    console.str("");
  }
  std::cout.rdbuf(old);
  state.counters["base_reads"] = static_cast<double>(st->stored_base->reads);
  fs::current_path(home);
  fs::remove_all(dir);
}

void BM_grid_input_miles156(benchmark::State& state) {
  run_grid(state, kData + "/miles", kData + "/bases/miles156.base");
}
void BM_grid_input_example_10(benchmark::State& state) {
  run_grid(state, kExamples + "/base", kExamples + "/base/miles10.base");
}
BENCHMARK(BM_grid_input_miles156)->ArgName("keep")->Arg(0)->Arg(1)->Iterations(100)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_grid_input_example_10)->ArgName("keep")->Arg(0)->Arg(1)->Iterations(100)->Repetitions(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvendal
