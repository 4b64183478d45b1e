#include "model/broadening.h"

#include <algorithm>
#include <cmath>
#include <iostream>

#include "run/errors.h"
#include "textio/format.h"

namespace korvendal {
namespace {

constexpr float kSpeedOfLight = 299792.5f;  // km/s
constexpr float kSqrtTwoPi = 2.5066283f;

// The input spectrum at rest wavelength lr: linear interpolation between
// the two pixels around lr, the end values beyond the grid. The clamps of
// the pixel index only matter for grids that are not increasing, where they
// keep the lookup inside the arrays.
float spectrum_at(int N_in, const float* l_in, const float* f_in, float l0, float dl, float lr) {
  if (N_in <= 0) return 0.0f;
  if (N_in == 1) return f_in[0];
  if (!(lr >= l_in[0])) return f_in[0];  // also a wavelength that is not a number
  if (lr > l_in[N_in - 1]) return f_in[N_in - 1];
  const float pos = (lr - l0) / dl + 1.0f;
  int k = N_in - 1;  // pixel counted from 1
  if (pos < static_cast<float>(N_in - 1)) k = pos >= 1.0f ? static_cast<int>(pos) : 1;
  const int lo = k - 1;
  const float t = (f_in[lo + 1] - f_in[lo]) / (l_in[lo + 1] - l_in[lo]);
  return lr * t + (f_in[lo] - t * l_in[lo]);
}

}  // namespace

void gausssmooth(FitState& /*st*/, int N_in, const float* l_in, const float* f_in, float v0, float vd,
                 int n_gauss, int N_out, const float* l_out, float* f_out) {
  if (n_gauss <= 4) {
    write_free(std::cout, " [GaussSmooth] nu too small! ", n_gauss);
    throw FatalStop("n_gauss too small");
  }

  const float du = 12.0f / static_cast<float>(n_gauss - 1);
  const float abs_vd = std::fabs(vd);
  const float l0 = N_in >= 1 ? l_in[0] : 0.0f;
  const float dl = N_in >= 2 ? l_in[1] - l_in[0] : 0.0f;

  // Kernel point outermost: its weight and Doppler factor are the same for
  // every pixel, so they are formed once per point. Each pixel still sums
  // its terms in kernel order, in f_out.
  std::fill_n(f_out, N_out, 0.0f);
  float u = -6.0f;
  for (int k = 0; k < n_gauss; ++k) {
    const float v = v0 + u * abs_vd;
    const float doppler = v / kSpeedOfLight + 1.0f;
    const float weight = std::exp(-(u * u) / 2.0f);
    for (int i = 0; i < N_out; ++i) {
      const float lr = l_out[i] / doppler;
      f_out[i] = f_out[i] + weight * spectrum_at(N_in, l_in, f_in, l0, dl, lr);
    }
    u = u + du;
  }
  for (int i = 0; i < N_out; ++i) f_out[i] = f_out[i] * du / kSqrtTwoPi;
}

}  // namespace korvendal
