// The machine's own multiply-add rates, the yardstick for the fast
// chi-square: a double multiply followed by a dependent add (no fused
// multiply-add: the build forbids contraction), once as a single chain of
// additions (bound by the add latency, as a plain ordered sum is) and once
// as many independent chains in the widest vector lanes (the throughput
// bound). Data stay in the first-level cache.
#pragma GCC diagnostic ignored "-Wpsabi"
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

constexpr int kLength = 512;

std::vector<double> data() {
  std::vector<double> v(kLength * 8);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = 1.0 + 1e-6 * static_cast<double>(i % 97);
  return v;
}

void BM_multiply_add_one_chain(benchmark::State& state) {
  const std::vector<double> a = data();
  for (auto _ : state) {
    double s = 0.0;
    for (int i = 0; i < kLength; ++i) s = s + a[i] * a[i + 1];
    benchmark::DoNotOptimize(s);
  }
  state.SetItemsProcessed(state.iterations() * kLength);
}
BENCHMARK(BM_multiply_add_one_chain);

using vd = double __attribute__((vector_size(64)));

[[gnu::target("avx512f")]] void independent_chains(const double* a, double* out) {
  vd acc[8] = {};
  vd m[8];
  for (int g = 0; g < 8; ++g) std::memcpy(&m[g], a + 8 * g, sizeof m[g]);
  for (int i = 0; i < kLength; ++i) {
    vd x;
    std::memcpy(&x, a + 8 * i, sizeof x);
    for (int g = 0; g < 8; ++g) acc[g] = acc[g] + x * m[g];
  }
  for (int g = 1; g < 8; ++g) acc[0] = acc[0] + acc[g];
  std::memcpy(out, &acc[0], sizeof acc[0]);
}

void BM_multiply_add_throughput_avx512(benchmark::State& state) {
  __builtin_cpu_init();
  if (!__builtin_cpu_supports("avx512f")) {
    state.SkipWithError("no AVX-512");
    return;
  }
  const std::vector<double> a = data();
  double out[8];
  for (auto _ : state) {
    independent_chains(a.data(), out);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations() * kLength * 64);
}
BENCHMARK(BM_multiply_add_throughput_avx512);

}  // namespace
