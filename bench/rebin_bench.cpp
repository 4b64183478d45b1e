// Cost of the general resampling at the largest grids the tables hold:
// 14000 input pixels onto 14000 output pixels, in both directions of
// sampling (finer onto coarser and coarser onto finer). A base of 300
// elements is resampled this way once per galaxy.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "core/limits.h"
#include "input/rebin.h"

namespace korvendal {
namespace {

std::vector<float> grid(float first, float step) {
  std::vector<float> l(Nl_max);
  for (int i = 0; i < Nl_max; ++i) l[i] = first + static_cast<float>(i) * step;
  return l;
}

void BM_RebinGeneral(benchmark::State& state) {
  // Input every 0.9 A from 3540.5, output every state.range(0)/10 A from
  // 3600: the output grid overlaps the input wholly or in part.
  const auto l_in = grid(3540.5f, 0.9f);
  const auto l_out = grid(3600.0f, static_cast<float>(state.range(0)) / 10.0f);
  std::vector<float> f_in(Nl_max);
  for (int i = 0; i < Nl_max; ++i) f_in[i] = 1.0f + 0.2f * std::sin(0.05f * l_in[i]);
  std::vector<float> f_out(Nl_max);
  for (auto _ : state) {
    rebinspec(0, Nl_max, l_in.data(), f_in.data(), Nl_max, l_out.data(), f_out.data());
    benchmark::DoNotOptimize(f_out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * Nl_max);
}
BENCHMARK(BM_RebinGeneral)->Arg(5)->Arg(10)->Arg(20)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace korvendal
