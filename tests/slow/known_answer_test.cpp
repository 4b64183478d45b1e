// A galaxy of known make-up, built from a few MILES spectra with the same
// model the program fits (light fractions at l_norm, CCM dust, Gaussian
// velocity distribution) plus Gaussian noise, is fitted by the built program;
// the fit must give back what went in.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "model/broadening.h"
#include "model/extinction.h"
#include "model/fit_state.h"
#include "run/example_run_support.h"
#include "run/run_state.h"
#include "run/run_test_support.h"
#include "slow/result_reading.h"

namespace korvendal {
namespace {

using testing::config_text;
using testing::labelled_value;
using testing::population_table;
using testing::PopulationRow;
using testing::read_file;
using testing::run_program;
using testing::ScratchDir;

namespace fs = std::filesystem;

const std::string kMilesDir = std::string(KORVENDAL_DATA_DIR) + "/miles";

constexpr float kLNorm = 4020.0f;  // the example configuration's l_norm
constexpr float kAV = 0.3f;
constexpr float kV0 = 100.0f;
constexpr float kVd = 150.0f;
constexpr float kSignalToNoise = 50.0f;

// The ingredients, far apart in age or metallicity so that each leaves its
// own mark on the spectrum.
struct Ingredient {
  const char* file;
  const char* age;
  const char* Z;
  float light;  // fraction of the flux at l_norm
};
const Ingredient kIngredients[] = {
    {"Mun1.30Zp0.22T01.0000.txt", "1.0000e+09", "0.03153", 0.30f},
    {"Mun1.30Zm0.40T03.1623.txt", "3.1623e+09", "0.00756", 0.30f},
    {"Mun1.30Zp0.00T12.5893.txt", "1.2589e+10", "0.01900", 0.40f},
};
constexpr int kNIngredients = std::size(kIngredients);

struct Spectrum {
  std::vector<float> l, f;
};

// A MILES file: three heading lines, then wavelength and flux.
Spectrum read_miles(const std::string& name) {
  std::ifstream in(kMilesDir + "/" + name);
  std::string line;
  Spectrum s;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    float l, f;
    if (fields >> l >> f) {
      s.l.push_back(l);
      s.f.push_back(f);
    }
  }
  return s;
}

float interpolate(const Spectrum& s, float l) {
  std::size_t i = 1;
  while (i + 1 < s.l.size() && s.l[i] < l) ++i;
  const float t = (l - s.l[i - 1]) / (s.l[i] - s.l[i - 1]);
  return s.f[i - 1] + t * (s.f[i] - s.f[i - 1]);
}

// Unit Gaussian deviates from a generator whose sequence the standard fixes,
// so the noise is the same with every standard library.
class Noise {
 public:
  explicit Noise(std::uint32_t seed) : gen_(seed) {}
  double next() {
    const double u1 = (static_cast<double>(gen_()) + 1.0) / 4294967296.0;
    const double u2 = static_cast<double>(gen_()) / 4294967296.0;
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * M_PI * u2);
  }

 private:
  std::mt19937 gen_;
};

// The observed spectrum on a 1 A grid: the rest-frame mixture on the MILES
// grid, dimmed, then shifted and broadened onto the observed wavelengths.
Spectrum make_galaxy() {
  std::vector<Spectrum> ssp;
  for (const Ingredient& ing : kIngredients) ssp.push_back(read_miles(ing.file));
  const std::vector<float>& l_rest = ssp[0].l;
  const int N_rest = static_cast<int>(l_rest.size());

  std::vector<float> red_term(N_rest);
  float q_norm = 0.0f;
  calc_red_term("CCM", kLNorm, 3.1f, N_rest, l_rest.data(), red_term.data(), q_norm);

  std::vector<float> mix(N_rest, 0.0f);
  for (int j = 0; j < kNIngredients; ++j) {
    const float at_norm = interpolate(ssp[j], kLNorm);
    for (int i = 0; i < N_rest; ++i) mix[i] += kIngredients[j].light * ssp[j].f[i] / at_norm;
  }
  for (int i = 0; i < N_rest; ++i) mix[i] *= std::pow(10.0f, red_term[i] * kAV);

  Spectrum obs;
  for (float l = 3650.0f; l <= 7150.0f; l += 1.0f) obs.l.push_back(l);
  obs.f.resize(obs.l.size());
  const std::unique_ptr<FitState> st = make_run_state();
  gausssmooth(*st, N_rest, l_rest.data(), mix.data(), kV0, kVd, 51, static_cast<int>(obs.l.size()), obs.l.data(),
              obs.f.data());
  return obs;
}

// Spectrum file with error and flag columns; the noise is the error times a
// unit deviate, the error a fixed fraction of the flux.
void write_spectrum(const ScratchDir& dir, const Spectrum& s) {
  Noise noise(20240611u);
  std::ostringstream out;
  out.precision(7);
  for (std::size_t i = 0; i < s.l.size(); ++i) {
    const float err = s.f[i] / kSignalToNoise;
    out << s.l[i] << "  " << s.f[i] + err * noise.next() << "  " << err << "  0\n";
  }
  dir.write("spectra/galaxy.txt", out.str());
}

// Just the ingredients: with more elements of neighbouring age and
// metallicity, combinations of them match the spectrum as well as the
// ingredients do at this S/N, and the light fractions are not defined.
void write_base(const ScratchDir& dir) {
  std::ostringstream out;
  out << kNIngredients << "  [N_base]\n";
  for (const Ingredient& ing : kIngredients)
    out << ing.file << "  " << ing.age << "  " << ing.Z << "  MILES  1.0  0  0.0\n";
  dir.write("galaxy.base", out.str());
}

std::string grid_text() {
  testing::GridText grid;
  grid.rows = {"galaxy.txt config galaxy.base masks.txt CCM 0.0 100.0 galaxy.out"};
  return grid.str();
}

// Chi-square per fitted pixel of the model `model_at` against the observed
// spectrum as the result file lists it (fluxes in units of fobs_norm, wei the
// chi-square weight, clipped and masked pixels without weight).
template <typename Model>
float chi2_per_pixel(const std::string& result, Model model_at) {
  std::istringstream in(result.substr(result.find("## Synthetic spectrum")));
  std::string line;
  std::getline(in, line);
  int N = 0;
  in >> N;
  std::getline(in, line);
  double chi2 = 0.0;
  int fitted = 0;
  for (int i = 0; i < N; ++i) {
    float l, f_obs, f_syn, wei;
    in >> l >> f_obs >> f_syn >> wei;
    if (wei <= 0.0f) continue;
    const double r = (model_at(l, f_syn) - f_obs) * wei;
    chi2 += r * r;
    ++fitted;
  }
  return fitted > 0 ? static_cast<float>(chi2 / fitted) : 0.0f;
}

TEST(KnownAnswer, FitRecoversTheMakeUpOfASyntheticGalaxy) {
  if (!fs::exists(kMilesDir)) GTEST_SKIP() << "MILES spectra absent";
  ScratchDir dir;
  fs::create_directory_symlink(kMilesDir, dir.path() / "base");
  fs::create_directory(dir.path() / "spectra");
  fs::create_directory(dir.path() / "out");
  const Spectrum galaxy = make_galaxy();
  write_spectrum(dir, galaxy);
  write_base(dir);
  dir.write("masks.txt", "0  [N_masks]\n");
  // The example's schedule; only the fits' own log is silenced.
  dir.write("config", config_text({{38, "0  [i_verbose]"}}));
  dir.write("grid.in", grid_text());

  ASSERT_EQ(run_program(dir), 0) << read_file(dir.file("console.txt"));
  const std::string result = read_file(dir.file("out/galaxy.out"));
  ASSERT_FALSE(result.empty()) << read_file(dir.file("console.txt"));

  // Margins from fits of eleven noise realisations of this galaxy, whose
  // largest deviations were 2 km/s in v0, 6 km/s in vd, 0.06 mag in AV and
  // 0.13 in a light fraction. The dispersion comes out a few km/s low
  // throughout: the program resamples the 0.9 A base onto its 1 A grid,
  // which adds a little width of its own.
  EXPECT_NEAR(labelled_value(result, "[v0_min  (km/s)]"), kV0, 10.0f);
  EXPECT_NEAR(labelled_value(result, "[vd_min  (km/s)]"), kVd, 15.0f);
  EXPECT_NEAR(labelled_value(result, "[AV_min  (mag)]"), kAV, 0.1f);

  // The fractions as shares of the fitted total, which holds the ratio of
  // the flux at l_norm to the median of the normalisation window rather than
  // 1. The young metal-rich and the intermediate metal-poor elements look
  // alike (age and metallicity both redden the spectrum) and trade light.
  const std::vector<PopulationRow> rows = population_table(result);
  ASSERT_EQ(static_cast<int>(rows.size()), kNIngredients);
  float total = 0.0f;
  for (const PopulationRow& row : rows) total += row.x_percent;
  for (int j = 0; j < kNIngredients; ++j)
    EXPECT_NEAR(rows[j].x_percent / total, kIngredients[j].light, 0.15f) << kIngredients[j].file;

  // The best model fits about as well as the model the galaxy was made
  // from: in those eleven fits it was at most 0.03 worse per pixel (a chain
  // that stops early in the valley between the two look-alike elements).
  const float fobs_norm = labelled_value(result, "[fobs_norm (in input units)]");
  const float chi2_fit = chi2_per_pixel(result, [](float, float f_syn) { return f_syn; });
  const float chi2_true = chi2_per_pixel(result, [&](float l, float) {
    return galaxy.f[static_cast<std::size_t>(std::lround(l - galaxy.l[0]))] / fobs_norm;
  });
  EXPECT_LT(chi2_fit, chi2_true + 0.06f);
  EXPECT_NEAR(chi2_fit, 1.0f, 0.15f);
}

}  // namespace
}  // namespace korvendal
