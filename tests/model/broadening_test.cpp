#include "model/broadening.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "core/errors.h"
#include "model/instruction_sets.h"
#include "model/synthetic_state.h"
#include "textio/free_format.h"

namespace korvendal {
namespace {

using testing::CoutCapture;

// Sum of the kernel weights: the Riemann sum of the unit Gaussian over +-6.
double kernel_weight_sum(int n_gauss) {
  const double du = 12.0 / (n_gauss - 1);
  double s = 0.0;
  for (int k = 0; k < n_gauss; ++k) {
    const double u = -6.0 + k * du;
    s += std::exp(-u * u / 2.0);
  }
  return s * du / std::sqrt(2.0 * M_PI);
}

class GaussSmooth : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < N; ++i) l[i] = 4000.0f + static_cast<float>(i);
    out.assign(N, 0.0f);
  }
  void smooth(const std::vector<float>& f, float v0, float vd, int n_gauss) {
    gausssmooth(*st, N, l.data(), f.data(), v0, vd, n_gauss, N, l.data(), out.data());
  }
  static constexpr int N = 2001;
  std::unique_ptr<FitState> st = make_fit_state();
  std::vector<float> l = std::vector<float>(N);
  std::vector<float> out;
};

TEST_F(GaussSmooth, ConstantSpectrumIsScaledByTheKernelSumOnly) {
  const std::vector<float> f(N, 2.5f);
  struct Case { int n_gauss; float vd; };
  // The largest dispersion reaches far beyond both ends of the grid.
  for (const Case c : {Case{5, 0.0f}, Case{5, 300.0f}, Case{11, 300.0f}, Case{61, 300.0f}, Case{61, 20000.0f}}) {
    smooth(f, 150.0f, c.vd, c.n_gauss);
    const double expected = 2.5 * kernel_weight_sum(c.n_gauss);
    for (int i = 0; i < N; i += 100) {
      ASSERT_NEAR(out[i], expected, 2e-6 * expected) << "n_gauss " << c.n_gauss << " vd " << c.vd << " pixel " << i;
    }
  }
  // Fine kernels keep the level itself; five points do not renormalise.
  EXPECT_NEAR(kernel_weight_sum(61), 1.0, 1e-6);
  EXPECT_GT(kernel_weight_sum(5), 1.2);
}

TEST_F(GaussSmooth, WithoutDispersionItShiftsByV0AndRepeatsTheEndValues) {
  // Linear interpolation reproduces a linear spectrum exactly, so the
  // shifted spectrum is known at every pixel.
  std::vector<float> f(N);
  for (int i = 0; i < N; ++i) f[i] = 1.0f + 0.001f * (l[i] - 4000.0f);
  const double w = kernel_weight_sum(31);
  for (const float v0 : {3000.0f, -3000.0f}) {
    smooth(f, v0, 0.0f, 31);
    for (int i = 0; i < N; i += 20) {
      double lr = l[i] / (1.0 + v0 / 299792.5);
      lr = std::clamp(lr, 4000.0, 6000.0);
      const double expected = w * (1.0 + 0.001 * (lr - 4000.0));
      ASSERT_NEAR(out[i], expected, 2e-6 * expected) << "v0 " << v0 << " pixel " << i;
    }
  }
}

TEST_F(GaussSmooth, LineMovesRedwardByV0AndWidensByTheDispersion) {
  const float sigma_line = 3.0f;
  std::vector<float> f(N);
  for (int i = 0; i < N; ++i) {
    const float x = (l[i] - 5000.0f) / sigma_line;
    f[i] = 1.0f - 0.5f * std::exp(-0.5f * x * x);
  }
  const float v0 = 600.0f;
  const float vd = 200.0f;
  smooth(f, v0, vd, 61);

  const auto deepest = std::min_element(out.begin(), out.end()) - out.begin();
  EXPECT_NEAR(l[deepest], 5000.0 * (1.0 + v0 / 299792.5), 1.0);
  const double sigma_v = 5000.0 * vd / 299792.5;
  const double expected_depth = 0.5 * sigma_line / std::sqrt(sigma_line * sigma_line + sigma_v * sigma_v);
  EXPECT_NEAR(1.0 - out[deepest], expected_depth, 0.01 * expected_depth);
}

TEST_F(GaussSmooth, SinglePixelInputIsRepeatedEverywhere) {
  const float l_one[] = {5000.0f};
  const float f_one[] = {3.0f};
  gausssmooth(*st, 1, l_one, f_one, 0.0f, 100.0f, 31, N, l.data(), out.data());
  for (int i = 0; i < N; i += 250) ASSERT_NEAR(out[i], 3.0 * kernel_weight_sum(31), 1e-6) << "pixel " << i;
}

TEST_F(GaussSmooth, SignOfTheDispersionDoesNotMatter) {
  std::vector<float> f(N);
  for (int i = 0; i < N; ++i) f[i] = 1.0f + 0.3f * std::sin(0.05f * static_cast<float>(i));
  smooth(f, 100.0f, 50.0f, 31);
  const std::vector<float> positive = out;
  smooth(f, 100.0f, -50.0f, 31);
  EXPECT_EQ(out, positive);
}

TEST_F(GaussSmooth, StopsWhenTheKernelHasTooFewPoints) {
  const std::vector<float> f(N, 1.0f);
  for (const int n_gauss : {4, 0}) {
    CoutCapture capture;
    EXPECT_THROW(smooth(f, 0.0f, 100.0f, n_gauss), FatalStop);
    EXPECT_EQ(capture.text(), render_free({" [GaussSmooth] nu too small! ", n_gauss}));
  }
}

// The documented loop, pixel by pixel and kernel point by kernel point.
std::vector<float> plain_gausssmooth(const std::vector<float>& l_in, const std::vector<float>& f_in, float v0,
                                     float vd, int n_gauss, const std::vector<float>& l_out) {
  const int N_in = static_cast<int>(l_in.size());
  const float du = 12.0f / static_cast<float>(n_gauss - 1);
  const float l0 = l_in[0];
  const float dl = l_in[1] - l_in[0];
  std::vector<float> f_out(l_out.size());
  for (std::size_t i = 0; i < l_out.size(); ++i) {
    float s = 0.0f;
    float u = -6.0f;
    for (int k = 0; k < n_gauss; ++k) {
      const float v = v0 + u * std::fabs(vd);
      const float lr = l_out[i] / (v / 299792.5f + 1.0f);
      float value;
      if (!(lr >= l_in[0])) {
        value = f_in[0];
      } else if (lr > l_in[N_in - 1]) {
        value = f_in[N_in - 1];
      } else {
        int kk = static_cast<int>((lr - l0) / dl + 1.0f);
        kk = std::min(kk, N_in - 1);
        const float t = (f_in[kk] - f_in[kk - 1]) / (l_in[kk] - l_in[kk - 1]);
        value = lr * t + (f_in[kk - 1] - t * l_in[kk - 1]);
      }
      s = s + std::exp(-(u * u) / 2.0f) * value;
      u = u + du;
    }
    f_out[i] = s * du / 2.5066283f;
  }
  return f_out;
}

// Spectra broadened one after the other on the same grids and kinematics
// share the kernel geometry; each result is still the plain loop's, bit for
// bit, also when the kinematics or the output grid change in between, and
// on every instruction set: an output grid that reads the input in step
// (contiguous lines) and one that does not (gathered lines), each with a
// tail shorter than a vector.
class GaussSmoothOnEachSet : public GaussSmooth, public ::testing::WithParamInterface<int> {};

TEST_P(GaussSmoothOnEachSet, EqualsThePlainLoopBitForBitWhenSpectraShareTheGeometry) {
  if (limit_instruction_set(*st, GetParam()) != GetParam()) GTEST_SKIP() << "not supported here";
  std::vector<float> spaced(900);
  for (std::size_t i = 0; i < spaced.size(); ++i) spaced[i] = 3990.0f + 2.3f * static_cast<float>(i);
  for (std::vector<float> l_out : {spaced, l}) {
    for (const auto& [v0, vd, n_gauss] : {std::tuple{120.0f, 250.0f, 51}, std::tuple{120.0f, 250.0f, 51},
                                          std::tuple{-300.0f, 80.0f, 5}, std::tuple{0.0f, 0.0f, 31}}) {
      for (int spectrum = 0; spectrum < 3; ++spectrum) {
        std::vector<float> f(N);
        for (int i = 0; i < N; ++i) f[i] = 1.0f + 0.3f * std::sin(0.05f * static_cast<float>(i * (spectrum + 1)));
        std::vector<float> got(l_out.size());
        gausssmooth(*st, N, l.data(), f.data(), v0, vd, n_gauss, static_cast<int>(l_out.size()), l_out.data(),
                    got.data());
        EXPECT_EQ(got, plain_gausssmooth(l, f, v0, vd, n_gauss, l_out)) << v0 << " " << vd << " " << spectrum;
      }
      l_out[7] = l_out[7] + 0.5f;  // a new output grid
    }
  }
}

std::string set_label(const ::testing::TestParamInfo<int>& p) {
  return p.param == kBaselineSet ? "Baseline" : p.param == kAvx2Set ? "Avx2" : "Avx512";
}

INSTANTIATE_TEST_SUITE_P(InstructionSets, GaussSmoothOnEachSet,
                         ::testing::Values(kBaselineSet, kAvx2Set, kAvx512Set), set_label);

std::vector<std::uint32_t> bits_of(const float* f, int n, std::ptrdiff_t stride) {
  std::vector<std::uint32_t> b(n);
  for (int i = 0; i < n; ++i) std::memcpy(&b[i], f + i * stride, sizeof(float));
  return b;
}

// Many spectra broadened in one pass give, spectrum by spectrum, the bits
// of gausssmooth of that spectrum alone: one spectrum, a block, more than a
// block and not a multiple of it; spectra in the base tables' layout (all,
// or a list of elements into contiguous columns); output grids read in step
// and out of step, reaching past both ends of the input (and a wavelength
// that is not a number), an input of one pixel, and grids too large for the
// geometry tables. Nothing beyond the outputs is written.
class GaussSmoothManyOnEachSet : public GaussSmooth, public ::testing::WithParamInterface<int> {};

TEST_P(GaussSmoothManyOnEachSet, EachOutputIsThatOfTheSpectrumAloneBitForBit) {
  if (limit_instruction_set(*st, GetParam()) != GetParam()) GTEST_SKIP() << "not supported here";
  constexpr int kElements = 156;
  std::vector<float> base(static_cast<std::size_t>(Nb_max) * N);
  for (int j = 0; j < kElements; ++j)
    for (int i = 0; i < N; ++i)
      base[base_index(j, i)] = 1.0f + 0.3f * std::sin(0.01f * static_cast<float>(i * (j % 17 + 1))) +
                               (i > 1000 + 3 * j ? 0.25f : 0.0f);
  std::vector<float> spaced(900);
  for (std::size_t i = 0; i < spaced.size(); ++i) spaced[i] = 3990.0f + 2.3f * static_cast<float>(i);
  spaced[3] = NAN;
  std::vector<float> wide(Nl_max);  // too many pixels x kernel points for the geometry tables
  for (int i = 0; i < Nl_max; ++i) wide[i] = 3900.0f + 0.17f * static_cast<float>(i);
  std::vector<int> list(kElements);
  for (int k = 0; k < kElements; ++k) list[k] = (37 * k + 11) % kElements;

  enum Layout { kBaseTable, kListToColumns };
  struct Case {
    int M;
    Layout layout;
    const std::vector<float>* l_out;
    int N_in;
    float v0, vd;
    int n_gauss;
  };
  const Case cases[] = {
      {1, kBaseTable, &l, N, 120.0f, 250.0f, 51},         {16, kListToColumns, &spaced, N, 120.0f, 250.0f, 51},
      {64, kBaseTable, &spaced, N, -300.0f, 80.0f, 5},    {70, kListToColumns, &l, N, 0.0f, 0.0f, 31},
      {156, kBaseTable, &l, N, 120.0f, 250.0f, 51},       {156, kListToColumns, &spaced, N, 150.0f, 20000.0f, 61},
      {37, kBaseTable, &spaced, 1, 10.0f, 100.0f, 21},    {3, kListToColumns, &wide, N, 50.0f, 200.0f, 65},
  };
  constexpr float kUntouched = -7.0f;
  for (const Case& c : cases) {
    const int N_out = static_cast<int>(c.l_out->size());
    const bool columns = c.layout == kListToColumns;
    std::vector<float> out_table(columns ? static_cast<std::size_t>(c.M) * N_out + 1
                                         : static_cast<std::size_t>(Nb_max) * N_out,
                                 kUntouched);
    const SpectraIn in = from_base_table(base.data(), columns ? list.data() : nullptr);
    const SpectraOut out_spectra = columns ? into_columns(out_table.data(), N_out) : into_base_table(out_table.data());
    gausssmooth_many(*st, c.N_in, l.data(), c.M, in, c.v0, c.vd, c.n_gauss, N_out, c.l_out->data(), out_spectra);
    std::vector<float> f(N);
    std::vector<float> alone(N_out);
    for (int k = 0; k < c.M; ++k) {
      const int j = columns ? list[k] : k;
      for (int i = 0; i < N; ++i) f[i] = base[base_index(j, i)];
      gausssmooth(*st, c.N_in, l.data(), f.data(), c.v0, c.vd, c.n_gauss, N_out, c.l_out->data(), alone.data());
      const float* got = columns ? out_table.data() + static_cast<std::ptrdiff_t>(k) * N_out : out_table.data() + k;
      ASSERT_EQ(bits_of(got, N_out, columns ? 1 : Nb_max), bits_of(alone.data(), N_out, 1))
          << "M " << c.M << " spectrum " << k << " N_out " << N_out << " vd " << c.vd;
    }
    const std::size_t written = columns ? static_cast<std::size_t>(c.M) * N_out : 0;
    for (std::size_t x = written; x < out_table.size(); ++x) {
      if (!columns && static_cast<int>(x % Nb_max) < c.M) continue;
      ASSERT_EQ(out_table[x], kUntouched) << "M " << c.M << " entry " << x;
    }
  }
}

TEST_F(GaussSmooth, ManyStopsWhenTheKernelHasTooFewPoints) {
  const std::vector<float> f(N, 1.0f);
  std::vector<float> many_out(N);
  CoutCapture capture;
  EXPECT_THROW(gausssmooth_many(*st, N, l.data(), 1, {f.data(), N, 1}, 0.0f, 100.0f, 4, N, l.data(),
                                into_columns(many_out.data(), N)),
               FatalStop);
  EXPECT_EQ(capture.text(), render_free({" [GaussSmooth] nu too small! ", 4}));
}

INSTANTIATE_TEST_SUITE_P(InstructionSets, GaussSmoothManyOnEachSet,
                         ::testing::Values(kBaselineSet, kAvx2Set, kAvx512Set), set_label);

}  // namespace
}  // namespace korvendal
