/*
 * Checks the rebinning of a spectrum from one wavelength grid to another. In the general scheme a
 * grid point stands for a bin with edges halfway to its neighbours, and an output value is the
 * overlap-weighted sum of the input divided by the output bin width. The fast schemes copy values
 * by index from a library with 1-Angstrom spacing. The general scheme, and the fallbacks to it,
 * are held against a slow reference that tests each pair of pixels.
 */
#include "input/rebin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "core/errors.h"
#include "input_fixture.h"

namespace korvendal {
namespace {

using testing_input::CoutCapture;

std::vector<float> grid(float first, float step, int n) {
  std::vector<float> l(n);
  for (int i = 0; i < n; ++i) l[i] = first + static_cast<float>(i) * step;
  return l;
}

std::vector<float> rebin(int i_fast, const std::vector<float>& l_in, const std::vector<float>& f_in,
                         const std::vector<float>& l_out) {
  // Prefilled with -1, so an output pixel that is left unwritten shows up as a wrong value.
  std::vector<float> f_out(l_out.size(), -1.0f);
  rebinspec(i_fast, static_cast<int>(l_in.size()), l_in.data(), f_in.data(),
            static_cast<int>(l_out.size()), l_out.data(), f_out.data());
  return f_out;
}

// The definition itself: every input pixel tested against every output pixel.
std::vector<float> rebin_by_definition(const std::vector<float>& l_in, const std::vector<float>& f_in,
                                       const std::vector<float>& l_out) {
  // Needs at least two points, since the outer edges are set half a spacing beyond the ends:
  // points 100 and 102 give edges 99, 101 and 103.
  const auto edges = [](const std::vector<float>& l, std::vector<float>& lo, std::vector<float>& hi) {
    const int n = static_cast<int>(l.size());
    lo.resize(n);
    hi.resize(n);
    lo[0] = l[0] - (l[1] - l[0]) / 2.0f;
    for (int j = 1; j < n; ++j) lo[j] = (l[j - 1] + l[j]) / 2.0f;
    for (int j = 0; j + 1 < n; ++j) hi[j] = (l[j] + l[j + 1]) / 2.0f;
    hi[n - 1] = l[n - 1] + (l[n - 1] - l[n - 2]) / 2.0f;
  };
  std::vector<float> v, u, F, G;
  edges(l_out, v, u);
  edges(l_in, F, G);
  std::vector<float> f_out(l_out.size());
  for (std::size_t j = 0; j < l_out.size(); ++j) {
    float sum = 0.0f;
    for (std::size_t k = 0; k < l_in.size(); ++k) {
      // Bins that merely touch add nothing. The terms are added in rising k, because float sums
      // depend on the order and the comparison with rebinspec is exact.
      if (u[j] > F[k] && v[j] < G[k]) sum += (std::min(u[j], G[k]) - std::max(v[j], F[k])) * f_in[k];
    }
    // The divisor is the full bin width, not the covered part, so gaps pull the value down as if
    // the flux there were zero.
    f_out[j] = sum / (u[j] - v[j]);
  }
  return f_out;
}

TEST(Rebinspec, TwoAngstromInputOntoOneAngstromGrid) {
  const auto l_in = grid(100.0f, 2.0f, 11);  // bins [99,101], [101,103], ...
  std::vector<float> f_in(11);
  for (int k = 0; k < 11; ++k) f_in[k] = static_cast<float>(10 * k);
  const auto f_out = rebin(0, l_in, f_in, grid(101.0f, 1.0f, 19));
  // 101 straddles the bins of 100 and 102 half and half; 102 lies inside
  // the bin of 102.
  EXPECT_EQ(f_out[0], 5.0f);
  EXPECT_EQ(f_out[1], 10.0f);
  EXPECT_EQ(f_out[2], 15.0f);
  EXPECT_EQ(f_out[17], 90.0f);
  EXPECT_EQ(f_out[18], 95.0f);
}

TEST(Rebinspec, UncoveredPartsCountAsZero) {
  const auto l_in = grid(10.0f, 1.0f, 5);  // covers [9.5, 14.5]
  const std::vector<float> f_in(5, 4.0f);
  const auto f_out = rebin(0, l_in, f_in, grid(7.5f, 1.0f, 10));  // 7.5 .. 16.5
  EXPECT_EQ(f_out[0], 0.0f);  // 7.5: [7, 8]
  EXPECT_EQ(f_out[1], 0.0f);  // 8.5: [8, 9]
  EXPECT_EQ(f_out[2], 2.0f);  // 9.5: [9, 10], half covered
  EXPECT_EQ(f_out[3], 4.0f);
  EXPECT_EQ(f_out[7], 2.0f);  // 14.5: [14, 15], half covered
  EXPECT_EQ(f_out[8], 0.0f);
  EXPECT_EQ(f_out[9], 0.0f);

  std::vector<float> f_none(3, -1.0f);
  const auto l_out = grid(7.0f, 1.0f, 3);
  rebinspec(0, 0, l_in.data(), f_in.data(), 3, l_out.data(), f_none.data());
  EXPECT_EQ(f_none, std::vector<float>(3, 0.0f));
}

TEST(Rebinspec, SweepAddsTheSamePixelsInTheSameOrderAsTheDefinition) {
  std::mt19937 gen(11);
  std::uniform_real_distribution<float> step(0.05f, 3.0f);
  std::uniform_real_distribution<float> value(-5.0f, 100.0f);
  for (int trial = 0; trial < 20; ++trial) {
    // Steps of at least 0.05 keep the wavelengths rising. Starts fall between 950 and 2000, so the
    // two grids may overlap in part or not at all.
    const auto irregular = [&](float first, int n) {
      std::vector<float> l(n);
      l[0] = first;
      for (int i = 1; i < n; ++i) l[i] = l[i - 1] + step(gen);
      return l;
    };
    const auto l_in = irregular(1000.0f + 10.0f * value(gen), 300 + trial * 17);
    const auto l_out = irregular(1000.0f + 10.0f * value(gen), 200 + trial * 23);
    std::vector<float> f_in(l_in.size());
    for (float& f : f_in) f = value(gen);
    // Exact equality, without tolerance: a sweep that adds the same terms in another order could
    // differ in the last bits and fail here.
    EXPECT_EQ(rebin(0, l_in, f_in, l_out), rebin_by_definition(l_in, f_in, l_out)) << "trial " << trial;
  }
}

TEST(Rebinspec, OnePointGridsHaveNoBinWidth) {
  const auto l_in = grid(10.0f, 1.0f, 5);
  const std::vector<float> f_in = {1, 2, 3, 4, 5};
  // A lone output point takes the value of the input bin it falls in, 11.5 to 12.5 here, or 0
  // beyond the input; a lone input point has no width and gives nothing, even at its own
  // wavelength.
  EXPECT_EQ(rebin(0, l_in, f_in, {12.2f}), std::vector<float>{3.0f});
  EXPECT_EQ(rebin(0, l_in, f_in, {30.0f}), std::vector<float>{0.0f});
  EXPECT_EQ(rebin(0, {12.0f}, {7.0f}, grid(11.0f, 1.0f, 3)), std::vector<float>(3, 0.0f));
}

// A 1-Angstrom library whose point k (counted from 1) lies at k + offset.
struct Library {
  std::vector<float> l, f;
  Library(int offset, int n) : l(n), f(n) {
    for (int k = 0; k < n; ++k) {
      l[k] = static_cast<float>(k + 1 + offset);
      // The value is half the index counted from 1, so a copied value tells which point it came
      // from.
      f[k] = 0.5f * static_cast<float>(k + 1);
    }
  }
};

TEST(Rebinspec, FastSchemesCopyTheValueAtTheIntegerWavelength) {
  struct Case {
    int i_fast;
    int offset;
    float first;
  };
  // The half-Angstrom start tells copying from averaging: scheme 1 takes index 3500 - 2974 = 526
  // and gives 263, where the general scheme would mix 263 and 263.5 into 263.25.
  for (const Case c : {Case{1, 2974, 3500.5f}, Case{2, 3000, 3500.5f}}) {
    const Library lib(c.offset, 5000);
    CoutCapture out;
    const auto f_out = rebin(c.i_fast, lib.l, lib.f, grid(c.first, 1.0f, 100));
    EXPECT_EQ(out.text(), "");
    // 3500.5 takes the input at index 3500 - offset (counted from 1).
    EXPECT_EQ(f_out[0], 0.5f * static_cast<float>(3500 - c.offset)) << c.i_fast;
    EXPECT_EQ(f_out[99], 0.5f * static_cast<float>(3599 - c.offset)) << c.i_fast;
  }
}

TEST(Rebinspec, FastSchemeOnAWrongLibraryStopsWithAdvice) {
  for (int i_fast : {1, 2}) {
    const Library shifted(i_fast == 1 ? 2975 : 3001, 5000);
    CoutCapture out;
    EXPECT_THROW(rebin(i_fast, shifted.l, shifted.f, grid(3500.5f, 1.0f, 10)), FatalStop);
    const std::string name = i_fast == 1 ? "FastBC03" : "FastBR04";
    EXPECT_NE(out.text().find(" [RebinSpec] BUG in " + name + " scheme! "), std::string::npos);
    EXPECT_NE(out.text().find(" [RebinSpec] Try setting i_FastBC03_FLAG = 0 in arq_config\n"),
              std::string::npos);
  }
  // An index past the end of the library is a mismatch too, not a read
  // beyond the table.
  const Library short_lib(2974, 600);
  CoutCapture out;
  // The library has 600 points, while the last output wavelength, 3599.5, asks for index 3599 -
  // 2974 = 625.
  EXPECT_THROW(rebin(1, short_lib.l, short_lib.f, grid(3500.5f, 1.0f, 100)), FatalStop);
}

TEST(Rebinspec, FastSchemeFallsBackToTheGeneralScheme) {
  const Library lib(2974, 7000);
  {
    // Not a 1-Angstrom output grid: reported, then the general scheme.
    CoutCapture out;
    const auto l_out = grid(3500.0f, 2.0f, 50);
    EXPECT_EQ(rebin(1, lib.l, lib.f, l_out), rebin_by_definition(lib.l, lib.f, l_out));
    EXPECT_EQ(out.text(),
              " [RebinSpec] Tried FastBC03-rebinning but dl NE 1 Angs. Going for slow rebinning!   1"
              "   2.000\n");
  }
  struct Case {
    int i_fast;
    float first;
  };
  // Outside a scheme's wavelength range, or an unknown scheme: silently general.
  for (const Case c : {Case{1, 3221.0f}, Case{2, 3000.5f}, Case{3, 3500.0f}}) {
    CoutCapture out;
    const auto l_out = grid(c.first, 1.0f, 50);
    // This library has the offset of scheme 1, which scheme 2 would refuse, so its case also shows
    // that the range is checked before the library.
    EXPECT_EQ(rebin(c.i_fast, lib.l, lib.f, l_out), rebin_by_definition(lib.l, lib.f, l_out));
    EXPECT_EQ(out.text(), "") << c.i_fast;
  }
}

}  // namespace
}  // namespace korvendal
