// Reading a whole base: the 156 MILES spectra, three heading lines and
// 4300 rows of two reals each, the way the base reader takes them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "textio/record_reader.h"

namespace {

std::vector<std::string> miles_files() {
  std::vector<std::string> files;
  const std::filesystem::path dir = std::filesystem::path(KORVENDAL_DATA_DIR) / "miles";
  // A missing directory gives an empty list here, where directory_iterator would throw, so the
  // benchmark can skip itself with a message.
  if (!std::filesystem::is_directory(dir)) return files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() == ".txt") files.push_back(entry.path().string());
  }
  // The directory is listed in no specified order; sorting makes repeated runs read the files in
  // the same sequence.
  std::sort(files.begin(), files.end());
  return files;
}

void BM_ReadMilesBase(benchmark::State& state) {
  const std::vector<std::string> files = miles_files();
  if (files.empty()) {
    state.SkipWithError("no MILES spectra under KORVENDAL_DATA_DIR");
    return;
  }
  // Counts rows over all iterations, so the total goes to SetItemsProcessed without being
  // multiplied by the iteration count.
  std::int64_t rows = 0;
  for (auto _ : state) {
    for (const std::string& file : files) {
      korvendal::RecordReader reader(file);
      for (int k = 0; k < 3; ++k) reader.skip_line();
      float l = 0, f = 0;
      while (reader.read_or_end(l, f)) ++rows;
      // Keeps the last values read observable, so the compiler cannot drop the parsing as unused.
      benchmark::DoNotOptimize(l);
      benchmark::DoNotOptimize(f);
    }
  }
  state.counters["files"] = static_cast<double>(files.size());
  state.SetItemsProcessed(rows);
}
BENCHMARK(BM_ReadMilesBase)->Unit(benchmark::kMillisecond);

}  // namespace
