// Cost of the model routines on a realistic problem size: about 3500 pixels,
// bases of 42 and 156 elements, 10 terms of the extinction series. The data
// are synthetic (smooth spectra with absorption lines, a dust-like
// extinction curve); the cost does not depend on the values.
#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <memory>
#include <vector>

#include "model/broadening.h"
#include "model/chi2.h"
#include "model/fast_chi2.h"
#include "model/fast_chi2_coverage.h"
#include "model/fit_state.h"
#include "model/instruction_sets.h"
#include "model/synthesis.h"
#include "run/run_state.h"

namespace korvendal {
namespace {

constexpr int kPixels = 3500;
constexpr int kSeriesTerms = 10;
constexpr int kKernelPoints = 61;

void fill_problem(FitState& st, int N_base) {
  st.obs.Nl_obs = kPixels;
  st.base.N_base = N_base;
  st.n_gauss = kKernelPoints;
  st.rc_av_stuff.NRC_AV = kSeriesTerms;
  for (int j = 0; j < N_base; ++j) st.yav_stuff.YAV_flag[j] = j % 3 == 0 ? 1 : 0;
  for (int i = 0; i < kPixels; ++i) {
    const float l = 3700.0f + static_cast<float>(i);
    st.obs.l_obs[i] = l;
    st.red_factor.red_term[i] = -0.4f * (5500.0f / l - 5500.0f / 4020.0f);
    float f = 0.0f;
    for (int j = 0; j < N_base; ++j) {
      const float x = (l - 3800.0f - 20.0f * static_cast<float>(j)) / 15.0f;
      const float b = (1.0f + 0.1f * std::sin(0.01f * l + static_cast<float>(j))) * (1.0f - 0.4f * std::exp(-0.5f * x * x));
      st.base.f_base[base_index(j, i)] = b;
      st.obase.f_obase[base_index(j, i)] = b;
      f += b / static_cast<float>(N_base);
    }
    st.obs.f_obs[i] = f;
    st.obs.wei_obs[i] = i % 50 == 7 ? 0.0f : 40.0f / f;
  }
}

// One prepared state per base size, shared by the benchmarks (50 MB each).
FitState& problem(int N_base) {
  static std::map<int, std::unique_ptr<FitState>> states;
  auto& st = states[N_base];
  if (!st) {
    st = make_run_state();
    fill_problem(*st, N_base);
    calc_rc_terms(*st);
  }
  st->rc_av_stuff.NRC_AV = kSeriesTerms;
  return *st;
}

struct Vector {
  std::vector<float> x;
  std::vector<float> AV_base;
};

Vector test_vector(const FitState& st, float AV, float YAV) {
  const int N_base = st.base.N_base;
  Vector v{std::vector<float>(N_base), std::vector<float>(N_base)};
  for (int j = 0; j < N_base; ++j) v.x[j] = (j % 4 == 0 ? 0.5f : 0.05f) / static_cast<float>(N_base);
  update_av_array(st, N_base, AV, YAV, v.AV_base.data());
  return v;
}

// A rebuild of the terms for a base that changed (as after the base is
// broadened again): one base value alternates between two neighbours, so no
// term of the last build can be kept.
void BM_calc_rc_terms(benchmark::State& state) {
  FitState& st = problem(static_cast<int>(state.range(0)));
  float& v = st.base.f_base[base_index(0, 0)];
  const float v1 = v;
  const float v2 = std::nextafter(v, 2.0f * v + 1.0f);
  for (auto _ : state) {
    v = v == v1 ? v2 : v1;
    calc_rc_terms(st);
    benchmark::DoNotOptimize(st.rapidchi2.RC_ObsObs);
  }
  v = v1;
}
BENCHMARK(BM_calc_rc_terms)->Arg(42)->Arg(156)->Unit(benchmark::kMillisecond);

// The series lengthened by one term and shortened again, base and pixels
// unchanged: two rebuilds, as the agreement test and the fast chi-square
// ask for them when a series proves too short.
void BM_calc_rc_terms_one_term_more_and_back(benchmark::State& state) {
  FitState& st = problem(static_cast<int>(state.range(0)));
  const int K = st.rc_av_stuff.NRC_AV;
  for (auto _ : state) {
    st.rc_av_stuff.NRC_AV = K + 1;
    calc_rc_terms(st);
    st.rc_av_stuff.NRC_AV = K;
    calc_rc_terms(st);
    benchmark::DoNotOptimize(st.rapidchi2.RC_ObsObs);
  }
}
BENCHMARK(BM_calc_rc_terms_one_term_more_and_back)->Arg(42)->Arg(156)->Unit(benchmark::kMillisecond);

// Full evaluations at extinctions that change from call to call (three
// sets in turn, so no earlier evaluation's factors apply).
void BM_veryfastf_chi2_full(benchmark::State& state) {
  FitState& st = problem(static_cast<int>(state.range(0)));
  const Vector v[3] = {test_vector(st, 0.4f, 0.3f), test_vector(st, 0.5f, 0.3f), test_vector(st, 0.4f, 0.2f)};
  int n = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(veryfastf_chi2(st, v[n].x.data(), v[n].AV_base.data(), 0));
    n = n == 2 ? 0 : n + 1;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_veryfastf_chi2_full)->Arg(42)->Arg(156)->Unit(benchmark::kMicrosecond);

// Full evaluations at the extinctions of the previous call (a chain
// re-evaluating its point after a rejected extinction move).
void BM_veryfastf_chi2_full_same_extinctions(benchmark::State& state) {
  FitState& st = problem(static_cast<int>(state.range(0)));
  const Vector v = test_vector(st, 0.4f, 0.3f);
  for (auto _ : state) benchmark::DoNotOptimize(veryfastf_chi2(st, v.x.data(), v.AV_base.data(), 0));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_veryfastf_chi2_full_same_extinctions)->Arg(42)->Arg(156)->Unit(benchmark::kMicrosecond);

// Cached evaluations (i_mode = 1) of light-fraction moves.
void BM_veryfastf_chi2_cached(benchmark::State& state) {
  FitState& st = problem(static_cast<int>(state.range(0)));
  Vector v = test_vector(st, 0.4f, 0.3f);
  veryfastf_chi2(st, v.x.data(), v.AV_base.data(), 0);
  int j = 0;
  for (auto _ : state) {
    v.x[j] = v.x[j] * 1.0001f;
    j = j + 1 == st.base.N_base ? 0 : j + 1;
    benchmark::DoNotOptimize(veryfastf_chi2(st, v.x.data(), v.AV_base.data(), 1));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_veryfastf_chi2_cached)->Arg(42)->Arg(156)->Unit(benchmark::kMicrosecond);

// The chi-square the sampler uses, for a parameter vector at (0.4, 0.3),
// with no element under extra extinction (the series as it stands) and
// with a third of them flagged (the series checked against its error
// estimate before it is trusted; here it covers the point). The shared
// problem is put back as it was afterwards.
void run_fpar_vfchi2(benchmark::State& state, FitState& st, float AV, float YAV, int N_YAV, int i_mode) {
  const int N_base = st.base.N_base;
  st.yav_stuff.N_YAV_components = N_YAV;
  Vector v = test_vector(st, AV, YAV);
  std::vector<float> par = v.x;
  par.insert(par.end(), {AV, YAV, 1.0f});
  fpar_vfchi2(st, N_base + 3, par.data(), 0);
  for (auto _ : state) benchmark::DoNotOptimize(fpar_vfchi2(st, N_base + 3, par.data(), i_mode));
  state.counters["NRC_AV"] = st.rc_av_stuff.NRC_AV;
  st.yav_stuff.N_YAV_components = 0;
  if (st.rc_av_stuff.NRC_AV != kSeriesTerms) {
    st.rc_av_stuff.NRC_AV = kSeriesTerms;
    calc_rc_terms(st);
  }
}

int flagged_count(int N_base) { return (N_base + 2) / 3; }

void BM_fpar_vfchi2_cached(benchmark::State& state) {
  run_fpar_vfchi2(state, problem(static_cast<int>(state.range(0))), 0.4f, 0.3f, 0, 1);
}
BENCHMARK(BM_fpar_vfchi2_cached)->Arg(42)->Arg(156)->Unit(benchmark::kMicrosecond);

void BM_fpar_vfchi2_flagged_cached(benchmark::State& state) {
  const int N_base = static_cast<int>(state.range(0));
  run_fpar_vfchi2(state, problem(N_base), 0.4f, 0.3f, flagged_count(N_base), 1);
}
BENCHMARK(BM_fpar_vfchi2_flagged_cached)->Arg(42)->Arg(156)->Unit(benchmark::kMicrosecond);

void BM_fpar_vfchi2_full(benchmark::State& state) {
  run_fpar_vfchi2(state, problem(static_cast<int>(state.range(0))), 0.4f, 0.3f, 0, 0);
}
BENCHMARK(BM_fpar_vfchi2_full)->Arg(42)->Arg(156)->Unit(benchmark::kMicrosecond);

void BM_fpar_vfchi2_flagged_full(benchmark::State& state) {
  const int N_base = static_cast<int>(state.range(0));
  run_fpar_vfchi2(state, problem(N_base), 0.4f, 0.3f, flagged_count(N_base), 0);
}
BENCHMARK(BM_fpar_vfchi2_flagged_full)->Arg(42)->Arg(156)->Unit(benchmark::kMicrosecond);

// An observation made at (4, 2) with 2 % wiggles and S/N 40, so that near
// it the chi-square is small and no series about 0 of up to 20 terms is
// accurate enough: the series is centred there (before that, every
// evaluation there was the exact chi-square).
FitState& dusty_problem(int N_base) {
  static std::map<int, std::unique_ptr<FitState>> states;
  auto& st = states[N_base];
  if (!st) {
    st = make_run_state();
    fill_problem(*st, N_base);
    st->yav_stuff.N_YAV_components = flagged_count(N_base);
    const Vector v = test_vector(*st, 4.0f, 2.0f);
    calc_fsyn(*st, v.x.data(), v.AV_base.data(), st->obs.f_obs.data());
    for (int i = 0; i < kPixels; ++i) {
      st->obs.f_obs[i] = st->obs.f_obs[i] * (1.0f + 0.02f * std::sin(0.3f * static_cast<float>(i)));
      st->obs.wei_obs[i] = 40.0f / st->obs.f_obs[i];
    }
    st->rc_av_stuff.NRC_AV = kSeriesTerms;
    calc_rc_terms(*st);
  }
  return *st;
}

void BM_fpar_vfchi2_flagged_beyond_series(benchmark::State& state) {
  const int N_base = static_cast<int>(state.range(0));
  run_fpar_vfchi2(state, dusty_problem(N_base), 4.0f, 2.0f, flagged_count(N_base), 1);
}
BENCHMARK(BM_fpar_vfchi2_flagged_beyond_series)->Arg(42)->Arg(156)->Unit(benchmark::kMicrosecond);

// The same point and two neighbours in turn, each a full evaluation (a chain
// moving its extinctions there).
void BM_fpar_vfchi2_flagged_beyond_series_full(benchmark::State& state) {
  const int N_base = static_cast<int>(state.range(0));
  FitState& st = dusty_problem(N_base);
  st.yav_stuff.N_YAV_components = flagged_count(N_base);
  const Vector v = test_vector(st, 4.0f, 2.0f);
  const float points[3][2] = {{4.0f, 2.0f}, {3.95f, 2.0f}, {4.0f, 2.05f}};
  std::vector<float> par[3];
  for (int n = 0; n < 3; ++n) {
    par[n] = v.x;
    par[n].insert(par[n].end(), {points[n][0], points[n][1], 1.0f});
    fpar_vfchi2(st, N_base + 3, par[n].data(), 0);
  }
  int n = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(fpar_vfchi2(st, N_base + 3, par[n].data(), 0));
    n = n == 2 ? 0 : n + 1;
  }
  state.counters["NRC_AV"] = st.rc_av_stuff.NRC_AV;
}
BENCHMARK(BM_fpar_vfchi2_flagged_beyond_series_full)->Arg(42)->Arg(156)->Unit(benchmark::kMicrosecond);

// The terms of a series centred at (4, 2): what a move of the centre costs.
void BM_calc_rc_terms_centred(benchmark::State& state) {
  const int N_base = static_cast<int>(state.range(0));
  FitState& st = dusty_problem(N_base);
  st.yav_stuff.N_YAV_components = flagged_count(N_base);
  centre_extinction_series(st, 4.0f, 6.0f);
  // The centre alternates between two neighbours, so no term is kept.
  const float c1 = 4.0f;
  const float c2 = std::nextafter(4.0f, 5.0f);
  float c = c1;
  for (auto _ : state) {
    c = c == c1 ? c2 : c1;
    centre_extinction_series(st, c, 6.0f);
    calc_rc_terms(st);
    benchmark::DoNotOptimize(st.rapidchi2.RC_ObsObs);
  }
}
BENCHMARK(BM_calc_rc_terms_centred)->Arg(42)->Arg(156)->Unit(benchmark::kMillisecond);

// The exact chi-square as the fit loop's agreement test computes it.
void BM_slowf_chi2(benchmark::State& state) {
  FitState& st = problem(static_cast<int>(state.range(0)));
  const Vector v = test_vector(st, 4.0f, 2.0f);
  for (auto _ : state) benchmark::DoNotOptimize(slowf_chi2(st, v.x.data(), v.AV_base.data()));
}
BENCHMARK(BM_slowf_chi2)->Arg(42)->Arg(156)->Unit(benchmark::kMicrosecond);

// One spectrum of the fit grid, as the kinematic searches broaden it: the
// kinematics differ from call to call.
void BM_gausssmooth_spectrum(benchmark::State& state) {
  FitState& st = problem(42);
  std::vector<float> f_in(kPixels), f_out(kPixels);
  for (int i = 0; i < kPixels; ++i) f_in[i] = st.obs.f_obs[i];
  float vd = 150.0f;
  for (auto _ : state) {
    gausssmooth(st, kPixels, st.obs.l_obs.data(), f_in.data(), 30.0f, vd, kKernelPoints, kPixels,
                st.obs.l_obs.data(), f_out.data());
    benchmark::DoNotOptimize(f_out.data());
    vd = vd == 150.0f ? 151.0f : 150.0f;
  }
}
BENCHMARK(BM_gausssmooth_spectrum)->Unit(benchmark::kMillisecond);

// The whole base from f_obase into f_base, as the fit loop does when the
// kinematics change (each element gathered into and scattered from a
// contiguous spectrum).
void BM_gausssmooth_base(benchmark::State& state) {
  const int N_base = static_cast<int>(state.range(0));
  FitState& st = problem(N_base);
  std::vector<float> f_in(kPixels), f_out(kPixels);
  for (auto _ : state) {
    for (int j = 0; j < N_base; ++j) {
      for (int i = 0; i < kPixels; ++i) f_in[i] = st.obase.f_obase[base_index(j, i)];
      gausssmooth(st, kPixels, st.obs.l_obs.data(), f_in.data(), 30.0f, 150.0f, kKernelPoints, kPixels,
                  st.obs.l_obs.data(), f_out.data());
      for (int i = 0; i < kPixels; ++i) st.base.f_base[base_index(j, i)] = f_out[i];
    }
    benchmark::DoNotOptimize(st.base.f_base.data());
  }
}
BENCHMARK(BM_gausssmooth_base)->Arg(42)->Arg(156)->Unit(benchmark::kMillisecond);

// The same in one pass (gausssmooth_many), straight from f_obase into f_base;
// the same bits. Argument 2 caps the instruction set (0 baseline, 1 AVX2,
// 2 AVX-512).
void BM_gausssmooth_many_base(benchmark::State& state) {
  const int N_base = static_cast<int>(state.range(0));
  FitState& st = problem(N_base);
  limit_instruction_set(st, static_cast<int>(state.range(1)));
  for (auto _ : state) {
    gausssmooth_many(st, kPixels, st.obs.l_obs.data(), N_base, from_base_table(st.obase.f_obase.data()), 30.0f,
                     150.0f, kKernelPoints, kPixels, st.obs.l_obs.data(), into_base_table(st.base.f_base.data()));
    benchmark::DoNotOptimize(st.base.f_base.data());
  }
  limit_instruction_set(st, kAvx512Set);
}
BENCHMARK(BM_gausssmooth_many_base)
    ->Args({42, kAvx512Set})
    ->Args({64, kAvx512Set})
    ->Args({128, kAvx512Set})
    ->Args({156, kBaselineSet})
    ->Args({156, kAvx2Set})
    ->Args({156, kAvx512Set})
    ->Unit(benchmark::kMillisecond);

// A working set of 20 elements of the base into contiguous columns, new
// kinematics each call (as the fast fit's searches do): one at a time
// through gausssmooth, then in one pass.
void BM_gausssmooth_set(benchmark::State& state) {
  FitState& st = problem(156);
  constexpr int kSet = 20;
  int element[kSet];
  for (int k = 0; k < kSet; ++k) element[k] = 7 * k + 3;
  std::vector<float> f_in(kPixels), columns(static_cast<std::size_t>(kSet) * kPixels);
  const bool many = state.range(0) == 1;
  float vd = 150.0f;
  for (auto _ : state) {
    if (many) {
      gausssmooth_many(st, kPixels, st.obs.l_obs.data(), kSet, from_base_table(st.obase.f_obase.data(), element),
                       30.0f, vd, kKernelPoints, kPixels, st.obs.l_obs.data(), into_columns(columns.data(), kPixels));
    } else {
      for (int k = 0; k < kSet; ++k) {
        for (int i = 0; i < kPixels; ++i) f_in[i] = st.obase.f_obase[base_index(element[k], i)];
        gausssmooth(st, kPixels, st.obs.l_obs.data(), f_in.data(), 30.0f, vd, kKernelPoints, kPixels,
                    st.obs.l_obs.data(), columns.data() + static_cast<std::ptrdiff_t>(k) * kPixels);
      }
    }
    benchmark::DoNotOptimize(columns.data());
    vd = vd == 150.0f ? 151.0f : 150.0f;
  }
}
BENCHMARK(BM_gausssmooth_set)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvendal
