#include "model/fast_chi2_coverage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "input/base_library.h"
#include "model/chi2.h"
#include "model/extinction.h"
#include "model/fast_chi2.h"
#include "model/synthesis.h"
#include "model/synthetic_state.h"

namespace korvendal {
namespace {

using testing::CoutCapture;
using testing::make_synthetic_state;

// The agreement the fit loop demands of the fast chi-square.
constexpr double kAgreement = 0.001;

double relative_difference(float fast, float exact) { return std::fabs((fast - exact) / exact); }

// The synthetic state with its odd elements under extra extinction.
std::unique_ptr<FitState> flagged_state() {
  auto st = make_synthetic_state({.N_base = 6});
  st->yav_stuff.N_YAV_components = 3;
  return st;
}

TEST(CoveredFastChi2, WithoutFlaggedElementsItIsTheSeriesAsItStands) {
  auto st = make_synthetic_state({.N_base = 6});
  ASSERT_EQ(st->yav_stuff.N_YAV_components, 0);
  const std::vector<float> x = {0.2f, 0.1f, 0.25f, 0.15f, 0.1f, 0.2f};
  std::vector<float> AV_base(6);
  // Far beyond what 5 terms cover: still nothing is lengthened or replaced.
  update_av_array(*st, 6, 3.0f, 0.0f, AV_base.data());
  st->rc_av_stuff.NRC_AV = 7;
  calc_rc_terms(*st);
  const float raw = veryfastf_chi2(*st, x.data(), AV_base.data(), 0);
  EXPECT_EQ(covered_fast_chi2(*st, x.data(), AV_base.data(), 0), raw);
  EXPECT_EQ(covered_fast_chi2(*st, x.data(), AV_base.data(), 1), raw);
  EXPECT_EQ(st->rc_av_stuff.NRC_AV, 7);
}

TEST(CoveredFastChi2, ShortSeriesIsLengthenedUntilItAgrees) {
  auto st = flagged_state();
  const std::vector<float> x = {0.2f, 0.1f, 0.25f, 0.15f, 0.1f, 0.2f};
  std::vector<float> AV_base(6);
  update_av_array(*st, 6, 1.0f, 1.0f, AV_base.data());
  st->rc_av_stuff.NRC_AV = 6;
  calc_rc_terms(*st);
  const float exact = slowf_chi2(*st, x.data(), AV_base.data());
  ASSERT_GT(relative_difference(veryfastf_chi2(*st, x.data(), AV_base.data(), 0), exact), 2.0 * kAgreement);

  const float chi2 = covered_fast_chi2(*st, x.data(), AV_base.data(), 0);
  EXPECT_LE(relative_difference(chi2, exact), kAgreement);
  EXPECT_GT(st->rc_av_stuff.NRC_AV, 6);
  EXPECT_LE(st->rc_av_stuff.NRC_AV, NRCAV_max);
  EXPECT_NE(chi2, exact);  // a series value, not the exact one
  // The cache describes these extinctions: a cached call repeats the value.
  EXPECT_EQ(covered_fast_chi2(*st, x.data(), AV_base.data(), 1), chi2);
}

TEST(CoveredFastChi2, BeyondTheLongestSeriesItIsCentredAtThePoint) {
  auto st = flagged_state();
  const std::vector<float> x = {0.2f, 0.1f, 0.25f, 0.15f, 0.1f, 0.2f};
  std::vector<float> AV_base(6);
  update_av_array(*st, 6, 6.0f, 6.0f, AV_base.data());
  st->rc_av_stuff.NRC_AV = 9;
  calc_rc_terms(*st);
  CoutCapture quiet;  // the short series may come out negative and be resized
  const float chi2 = covered_fast_chi2(*st, x.data(), AV_base.data(), 0);
  EXPECT_LE(relative_difference(chi2, slowf_chi2(*st, x.data(), AV_base.data())), kSeriesTolerance);
  const SeriesCentre& centre = st->fast_chi2_scratch.terms_centre;
  EXPECT_TRUE(centre.centred);
  EXPECT_EQ(centre.unflagged, 6.0f);
  EXPECT_EQ(centre.flagged, 12.0f);
  EXPECT_EQ(st->rc_av_stuff.i_RC_Crash_FLAG, 0);
  // The cached entry, with other light fractions, and nearby extinctions
  // use the centred terms as they are.
  const std::vector<float> y = {0.05f, 0.3f, 0.1f, 0.2f, 0.25f, 0.1f};
  EXPECT_LE(relative_difference(covered_fast_chi2(*st, y.data(), AV_base.data(), 1),
                                slowf_chi2(*st, y.data(), AV_base.data())),
            kSeriesTolerance);
  update_av_array(*st, 6, 5.8f, 5.5f, AV_base.data());
  EXPECT_LE(relative_difference(covered_fast_chi2(*st, y.data(), AV_base.data(), 0),
                                slowf_chi2(*st, y.data(), AV_base.data())),
            kSeriesTolerance);
  EXPECT_EQ(centre.unflagged, 6.0f);
  // Far from the centre it moves there.
  update_av_array(*st, 6, 1.0f, 0.5f, AV_base.data());
  EXPECT_LE(relative_difference(covered_fast_chi2(*st, y.data(), AV_base.data(), 0),
                                slowf_chi2(*st, y.data(), AV_base.data())),
            kSeriesTolerance);
  EXPECT_EQ(centre.unflagged, 1.0f);
  EXPECT_EQ(centre.flagged, 1.5f);
}

// Extinctions a centre cannot describe (flagged elements not all alike)
// beyond every series about 0: the exact value, to the last bit.
TEST(CoveredFastChi2, WhereNoCentreFitsTheExactValueIsReturned) {
  auto st = flagged_state();
  const std::vector<float> x = {0.2f, 0.1f, 0.25f, 0.15f, 0.1f, 0.2f};
  const std::vector<float> AV_base = {6.0f, 12.0f, 6.0f, 11.0f, 6.0f, 12.0f};
  st->rc_av_stuff.NRC_AV = 9;
  calc_rc_terms(*st);
  CoutCapture quiet;
  EXPECT_EQ(covered_fast_chi2(*st, x.data(), AV_base.data(), 0), slowf_chi2(*st, x.data(), AV_base.data()));
  EXPECT_FALSE(st->fast_chi2_scratch.terms_centre.centred);
  const std::vector<float> y = {0.05f, 0.3f, 0.1f, 0.2f, 0.25f, 0.1f};
  EXPECT_EQ(covered_fast_chi2(*st, y.data(), AV_base.data(), 1), slowf_chi2(*st, y.data(), AV_base.data()));
}

TEST(CoveredFastChi2, EstimateGrowsWithExtinctionAndShrinksWithTerms) {
  auto st = flagged_state();
  st->rc_av_stuff.NRC_AV = 5;
  calc_rc_terms(*st);
  const double chi2 = 1000.0;
  EXPECT_LT(series_error_estimate(*st, 10, 0.5f, 1.0f, chi2), series_error_estimate(*st, 10, 0.5f, 2.0f, chi2));
  EXPECT_LT(series_error_estimate(*st, 10, -1.0f, 0.0f, chi2), series_error_estimate(*st, 10, -2.0f, 0.0f, chi2));
  EXPECT_LT(series_error_estimate(*st, 14, 0.5f, 2.0f, chi2), series_error_estimate(*st, 10, 0.5f, 2.0f, chi2));
  EXPECT_EQ(series_error_estimate(*st, 10, 0.5f, 1.0f, 0.0), std::numeric_limits<double>::infinity());
  EXPECT_EQ(series_error_estimate(*st, 10, 0.5f, 1.0f, -3.0), std::numeric_limits<double>::infinity());
}

// Real spectra: 21 MILES populations on their own 0.9 A grid from 3800 to
// 7000 A, the Milky Way law normalised at 4020 A, the three 1 Gyr
// populations under extra extinction. The observation is a known mixture
// dimmed by (AV, YAV) with noise of S/N 50.
class MilesBox : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string data = KORVENDAL_DATA_DIR;
    std::ifstream list(data + "/bases/miles42.base");
    if (!list || !std::filesystem::exists(data + "/miles")) GTEST_SKIP() << "MILES spectra absent";
    std::string line;
    std::getline(list, line);
    std::vector<std::string> files;
    std::vector<float> ages;
    for (int n = 0; std::getline(list, line); ++n) {
      std::istringstream row(line);
      std::string file;
      float age = 0.0f;
      if (!(row >> file >> age)) continue;
      if (n % 2 == 0) {  // every other age: 7 ages x 3 metallicities
        files.push_back(file);
        ages.push_back(age);
      }
    }
    FitState& s = *st;
    std::vector<float> l(8000), f(8000);
    int first = -1, norm = -1, Nl = 0;
    for (std::size_t j = 0; j < files.size(); ++j) {
      int N = 0;
      readspecwithheader(data + "/miles/" + files[j], 8000, N, l.data(), f.data());
      if (j == 0) {
        for (int i = 0; i < N; ++i) {
          if (l[i] < 3800.0f || l[i] > 7000.0f) continue;
          if (first < 0) first = i;
          if (norm < 0 || std::fabs(l[i] - 4020.0f) < std::fabs(l[norm] - 4020.0f)) norm = i;
          ++Nl;
        }
      }
      for (int i = 0; i < Nl; ++i) {
        s.obs.l_obs[i] = l[first + i];
        s.base.f_base[base_index(static_cast<int>(j), i)] = f[first + i] / f[norm];
      }
      s.yav_stuff.YAV_flag[j] = ages[j] < 1.1e9f ? 1 : 0;
      s.yav_stuff.N_YAV_components += s.yav_stuff.YAV_flag[j];
    }
    N_base = static_cast<int>(files.size());
    s.base.N_base = N_base;
    s.obs.Nl_obs = Nl;
    float q_norm = 0.0f;
    calc_red_term("CCM", l[norm], 3.1f, Nl, s.obs.l_obs.data(), s.red_factor.red_term.data(), q_norm);
    x.resize(N_base);
    for (int j = 0; j < N_base; ++j)
      x[j] = s.yav_stuff.YAV_flag[j] == 1 ? 0.1f : 0.7f / 18.0f * (1.0f + 0.5f * std::sin(1.3f * static_cast<float>(j)));
    AV_base.resize(N_base);
  }

  // The observation of the mixture at (AV, YAV); the terms rebuilt with
  // the series a fit loop would start from.
  void observe_at(float AV, float YAV) {
    FitState& s = *st;
    update_av_array(s, N_base, AV, YAV, AV_base.data());
    unsigned seed = 12345;
    auto noise = [&seed]() {  // sum of 12 uniforms: mean 0, variance 1
      double sum = 0.0;
      for (int k = 0; k < 12; ++k) {
        seed = seed * 1103515245u + 12345u;
        sum += static_cast<double>(seed >> 8) / 16777216.0;
      }
      return static_cast<float>(sum - 6.0);
    };
    calc_fsyn(s, x.data(), AV_base.data(), s.obs.f_obs.data());
    for (int i = 0; i < s.obs.Nl_obs; ++i) {
      const float model = s.obs.f_obs[i];
      s.obs.f_obs[i] = model * (1.0f + noise() / 50.0f);
      s.obs.wei_obs[i] = 50.0f / model;
    }
    s.rc_av_stuff.NRC_AV = 9;
    s.rc_av_stuff.i_RC_Crash_FLAG = 0;
    calc_rc_terms(s);
  }

  std::unique_ptr<FitState> st = make_fit_state();
  int N_base = 0;
  std::vector<float> x;
  std::vector<float> AV_base;
};

// The box of the example configuration, AV in [-1, 4], YAV in [0, 2]: for
// observations at its corners and middle, the chi-square the fit uses agrees
// with the exact one at the true vector and at the corners and middle of
// the box, for the true light fractions and for others.
TEST_F(MilesBox, FastChi2AgreesWithTheExactOneOverTheExtinctionBox) {
  const float box[][2] = {{-1.0f, 0.0f}, {-1.0f, 2.0f}, {4.0f, 0.0f}, {4.0f, 2.0f}, {1.5f, 1.0f}};
  std::vector<float> other(N_base);
  for (int j = 0; j < N_base; ++j) other[j] = x[j] * (1.0f + 0.3f * std::cos(2.1f * static_cast<float>(j)));
  double worst_with_nine_terms = 0.0;
  CoutCapture quiet;  // short series that come out negative are resized with a message
  for (const auto& truth : box) {
    observe_at(truth[0], truth[1]);
    // Nine terms, as a loop would start with, at the true vector.
    update_av_array(*st, N_base, truth[0], truth[1], AV_base.data());
    const float nine = veryfastf_chi2(*st, x.data(), AV_base.data(), 0);
    if (st->rc_av_stuff.NRC_AV == 9)
      worst_with_nine_terms =
          std::max(worst_with_nine_terms, relative_difference(nine, slowf_chi2(*st, x.data(), AV_base.data())));
    std::vector<std::array<float, 2>> points = {{truth[0], truth[1]}, {truth[0] + 0.05f, truth[1] - 0.05f}};
    for (const auto& p : box) points.push_back({p[0], p[1]});
    for (const auto& p : points) {
      for (const std::vector<float>* v : {&x, &other}) {
        std::vector<float> par = *v;
        par.insert(par.end(), {std::clamp(p[0], -1.0f, 4.0f), std::clamp(p[1], 0.0f, 2.0f), 1.0f});
        const float exact = fpar_slowchi2(*st, N_base + 3, par.data());
        const float fast = fpar_vfchi2(*st, N_base + 3, par.data(), 0);
        EXPECT_LE(relative_difference(fast, exact), kAgreement)
            << "observed at (" << truth[0] << ", " << truth[1] << "), evaluated at (" << p[0] << ", " << p[1]
            << ") with " << st->rc_av_stuff.NRC_AV << " terms";
      }
    }
  }
  // The fixture does reach where nine terms are far off.
  EXPECT_GT(worst_with_nine_terms, 0.01);
}

// The whole box AV in [-1, 4] x YAV in [-1, 4], observations in its dusty
// corner and elsewhere: every chi-square the fit uses, full or cached,
// agrees with the exact one within the tolerance the coverage promises, and
// the corner is reached where no series about 0 suffices, so that the series
// is centred elsewhere.
TEST_F(MilesBox, ChiSquareTheFitUsesAgreesOverTheWholeBox) {
  const float truths[][2] = {{2.5f, 1.5f}, {4.0f, 4.0f}, {-1.0f, 4.0f}, {0.5f, -1.0f}};
  std::vector<float> other(N_base);
  for (int j = 0; j < N_base; ++j) other[j] = x[j] * (1.0f + 0.3f * std::cos(2.1f * static_cast<float>(j)));
  CoutCapture quiet;
  for (const auto& truth : truths) {
    observe_at(truth[0], truth[1]);
    st->fast_chi2_scratch.centre = SeriesCentre{};  // a new galaxy
    calc_rc_terms(*st);
    // The grid swept back and forth in half magnitudes, as a chain wanders,
    // then the true point again.
    std::vector<std::array<float, 2>> points;
    for (int a = 0; a <= 10; ++a) {
      for (int y = 0; y <= 10; ++y) {
        const int yy = a % 2 == 0 ? y : 10 - y;
        points.push_back({-1.0f + 0.5f * static_cast<float>(a), -1.0f + 0.5f * static_cast<float>(yy)});
      }
    }
    points.push_back({truth[0], truth[1]});
    for (const auto& p : points) {
      std::vector<float> par = x;
      par.insert(par.end(), {p[0], p[1], 1.0f});
      std::vector<float> par_other = other;
      par_other.insert(par_other.end(), {p[0], p[1], 1.0f});
      const float fast = fpar_vfchi2(*st, N_base + 3, par.data(), 0);
      const float cached = fpar_vfchi2(*st, N_base + 3, par_other.data(), 1);
      const float exact = fpar_slowchi2(*st, N_base + 3, par.data());
      const float exact_other = fpar_slowchi2(*st, N_base + 3, par_other.data());
      for (const auto& [value, reference] : {std::pair{fast, exact}, std::pair{cached, exact_other}}) {
        EXPECT_LE(relative_difference(value, reference), kSeriesTolerance)
            << "observed at (" << truth[0] << ", " << truth[1] << "), evaluated at (" << p[0] << ", " << p[1]
            << ") with " << st->rc_av_stuff.NRC_AV << " terms";
      }
    }
    EXPECT_TRUE(extinction_series_centred(*st)) << "the sweep reaches where no series about 0 suffices";
  }
}

}  // namespace
}  // namespace korvendal
