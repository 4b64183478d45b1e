// Builds the spectrum of a mock galaxy from base spectra with the program's
// own model: light fractions at l_norm, the extinction law's term (AV for
// every element, AV + YAV for the elements marked young), the Gaussian
// line-of-sight velocity distribution, then Gaussian noise of a fixed
// signal-to-noise ratio per pixel. Driven by bench/known_answer.py.
//
// Usage:
//   korvendal_mock_galaxy [--program-grid] OUT LAW L_NORM AV YAV V0 VD SN SEED L_FIRST L_LAST DL
//                         SPECTRUM FRACTION YOUNG [SPECTRUM FRACTION YOUNG ...]
// SPECTRUM is a base spectrum file (optional '#' heading lines, then
// wavelength and flux), FRACTION its share of the flux at L_NORM, YOUNG 1
// when it gets YAV. SN <= 0 writes the noiseless spectrum (error column
// still flux/100). OUT gets four columns: wavelength, flux, error, flag 0.
// By default the spectra are broadened from their own grid onto the output
// grid; --program-grid first resamples them onto the output grid as the
// program resamples a base onto its fit grid, so that the mock is exactly
// a model the program can make.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "model/broadening.h"
#include "model/extinction.h"
#include "model/fit_state.h"
#include "input/rebin.h"

namespace {

struct Spectrum {
  std::vector<float> l, f;
};

Spectrum read_spectrum(const std::string& name) {
  std::ifstream in(name);
  if (!in) {
    std::cerr << "cannot read " << name << "\n";
    std::exit(2);
  }
  Spectrum s;
  std::string line;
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

// Unit Gaussian deviates from a generator whose sequence the standard fixes.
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

}  // namespace

int main(int argc, char** argv) {
  bool program_grid = false;
  if (argc > 1 && std::string(argv[1]) == "--program-grid") {
    program_grid = true;
    --argc;
    ++argv;
  }
  constexpr int kFixed = 13;
  if (argc < kFixed + 3 || (argc - kFixed) % 3 != 0) {
    std::cerr << "usage: korvendal_mock_galaxy OUT LAW L_NORM AV YAV V0 VD SN SEED L_FIRST L_LAST DL"
                 " SPECTRUM FRACTION YOUNG [...]\n";
    return 2;
  }
  const std::string out_name = argv[1];
  const std::string law = argv[2];
  const float l_norm = std::stof(argv[3]);
  const float AV = std::stof(argv[4]);
  const float YAV = std::stof(argv[5]);
  const float v0 = std::stof(argv[6]);
  const float vd = std::stof(argv[7]);
  const float sn = std::stof(argv[8]);
  const auto seed = static_cast<std::uint32_t>(std::stoul(argv[9]));
  const float l_first = std::stof(argv[10]);
  const float l_last = std::stof(argv[11]);
  const float dl = std::stof(argv[12]);

  std::vector<Spectrum> ssp;
  std::vector<float> light, young;
  for (int a = kFixed; a < argc; a += 3) {
    ssp.push_back(read_spectrum(argv[a]));
    light.push_back(std::stof(argv[a + 1]));
    young.push_back(std::stof(argv[a + 2]));
  }
  Spectrum obs;
  for (int k = 0;; ++k) {
    const float l = l_first + static_cast<float>(k) * dl;
    if (l > l_last + 1e-3f) break;
    obs.l.push_back(l);
  }
  obs.f.resize(obs.l.size());
  if (program_grid) {
    for (Spectrum& s : ssp) {
      std::vector<float> f(obs.l.size());
      korvendal::rebinspec(0, static_cast<int>(s.l.size()), s.l.data(), s.f.data(), static_cast<int>(obs.l.size()),
                           obs.l.data(), f.data());
      s.l = obs.l;
      s.f = f;
    }
  }
  const std::vector<float>& l_rest = ssp[0].l;
  const int N_rest = static_cast<int>(l_rest.size());

  // The program's extinction term (R_V = 3.1 where the law takes one).
  std::vector<float> red_term(N_rest);
  float q_norm = 0.0f;
  korvendal::calc_red_term(law, l_norm, 3.1f, N_rest, l_rest.data(), red_term.data(), q_norm);

  std::vector<double> mix(N_rest, 0.0);
  for (std::size_t j = 0; j < ssp.size(); ++j) {
    const float at_norm = interpolate(ssp[j], l_norm);
    const float av_j = AV + (young[j] != 0.0f ? YAV : 0.0f);
    for (int i = 0; i < N_rest; ++i)
      mix[i] += light[j] * ssp[j].f[i] / at_norm * std::pow(10.0f, red_term[i] * av_j);
  }
  std::vector<float> mixf(mix.begin(), mix.end());

  const std::unique_ptr<korvendal::FitState> st = korvendal::make_fit_state();
  korvendal::gausssmooth(*st, N_rest, l_rest.data(), mixf.data(), v0, vd, 51, static_cast<int>(obs.l.size()),
                         obs.l.data(), obs.f.data());

  Noise noise(seed);
  std::ofstream out(out_name);
  out.precision(8);
  for (std::size_t i = 0; i < obs.l.size(); ++i) {
    const double err = obs.f[i] / (sn > 0.0f ? sn : 100.0f);
    const double f = obs.f[i] + (sn > 0.0f ? err * noise.next() : 0.0);
    out << obs.l[i] << "  " << f << "  " << err << "  0\n";
  }
  if (!out) {
    std::cerr << "cannot write " << out_name << "\n";
    return 2;
  }
  std::cout << q_norm << "\n";
  return 0;
}
