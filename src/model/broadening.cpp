#include "model/broadening.h"

#pragma GCC diagnostic ignored "-Wpsabi"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iostream>

#include "core/console.h"
#include "core/errors.h"
#include "model/instruction_sets.h"
#include "textio/free_format.h"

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

// Where a kernel point reads the input: an interval k - 1 (>= 0) between
// pixels k and k + 1, or one of the cases that take no interpolation.
constexpr std::int32_t kNoInput = -1;   // value 0
constexpr std::int32_t kFirstPixel = -2;  // f_in(1)
constexpr std::int32_t kLastPixel = -3;   // f_in(N_in)

// The decisions of spectrum_at for rest wavelength lr.
std::int32_t where_of(int N_in, const float* l_in, float l0, float dl, float lr) {
  if (N_in <= 0) return kNoInput;
  if (N_in == 1) return kFirstPixel;
  if (!(lr >= l_in[0])) return kFirstPixel;
  if (lr > l_in[N_in - 1]) return kLastPixel;
  const float pos = (lr - l0) / dl + 1.0f;
  int k = N_in - 1;
  if (pos < static_cast<float>(N_in - 1)) k = pos >= 1.0f ? static_cast<int>(pos) : 1;
  return k - 1;
}

bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// True when the stored geometry is that of this call.
bool same_geometry(const BroadeningScratch& g, int N_in, const float* l_in, float v0, float vd, int n_gauss,
                   int N_out, const float* l_out) {
  return g.valid && g.N_in == N_in && g.N_out == N_out && g.n_gauss == n_gauss && same_bits(g.v0, v0) &&
         same_bits(g.vd, vd) && std::memcmp(g.l_in.data(), l_in, sizeof(float) * N_in) == 0 &&
         std::memcmp(g.l_out.data(), l_out, sizeof(float) * N_out) == 0;
}

// The per-point loops run over 16 pixels at a time in vector lanes: each
// lane computes what the scalar loop computes for its pixel (IEEE division,
// multiplication and addition, exact conversions), so the results do not
// depend on the vector width; the set is chosen at run time
// (instruction_sets.h).
constexpr int P = 16;
using vf = float __attribute__((vector_size(P * sizeof(float))));
using vi = std::int32_t __attribute__((vector_size(P * sizeof(std::int32_t))));
constexpr vi kLaneIndex = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
static_assert(P == 16);

struct GeometryInputs {
  int N_in;
  const float* l_in;
  float l0;
  float dl;
  int N_out;
  const float* l_out;
  float doppler;
  std::int32_t* where;
  float* rest;
};

inline __attribute__((always_inline)) void geometry_kernel(const GeometryInputs& in) {
  int i = 0;
  if (in.N_in >= 2) {
    const float first = in.l_in[0];
    const float last = in.l_in[in.N_in - 1];
    const float top = static_cast<float>(in.N_in - 1);
    for (; i + P <= in.N_out; i += P) {
      vf lo;
      std::memcpy(&lo, in.l_out + i, sizeof lo);
      const vf lr = lo / in.doppler;
      const vf pos = (lr - in.l0) / in.dl + 1.0f;
      const vi whole = __builtin_convertvector(pos >= 1.0f ? pos : 1.0f, vi);
      vi k = pos < top ? whole : in.N_in - 1;
      vi where = k - 1;
      where = lr > last ? kLastPixel : where;
      where = lr >= first ? where : kFirstPixel;
      std::memcpy(in.rest + i, &lr, sizeof lr);
      std::memcpy(in.where + i, &where, sizeof where);
    }
  }
  for (; i < in.N_out; ++i) {
    const float lr = in.l_out[i] / in.doppler;
    in.rest[i] = lr;
    in.where[i] = where_of(in.N_in, in.l_in, in.l0, in.dl, lr);
  }
}

struct ApplyInputs {
  int N_out;
  const std::int32_t* where;
  const float* rest;
  const float* slope;
  const float* offset;
  const float* end_value;  // by -where - 1
  float weight;
  float* f_out;
};

inline __attribute__((always_inline)) void apply_kernel(const ApplyInputs& in) {
  int i = 0;
  for (; i + P <= in.N_out; i += P) {
    vi w;
    vf lr;
    vf f;
    std::memcpy(&w, in.where + i, sizeof w);
    std::memcpy(&lr, in.rest + i, sizeof lr);
    std::memcpy(&f, in.f_out + i, sizeof f);
    vf value;
    const vi run = w[0] + kLaneIndex;
    if (w[0] >= 0 && std::memcmp(&w, &run, sizeof w) == 0) {
      // Consecutive intervals (the usual case: the output pixels read the
      // input in step): contiguous lines.
      vf t;
      vf c;
      std::memcpy(&t, in.slope + w[0], sizeof t);
      std::memcpy(&c, in.offset + w[0], sizeof c);
      value = lr * t + c;
    } else {
      vf t{};
      vf c{};
      vf e{};
      for (int l = 0; l < P; ++l) {
        const std::int32_t wl = w[l];
        t[l] = in.slope[wl >= 0 ? wl : 0];
        c[l] = in.offset[wl >= 0 ? wl : 0];
        e[l] = in.end_value[wl >= 0 ? 0 : -wl - 1];
      }
      value = w >= 0 ? lr * t + c : e;
    }
    f = f + in.weight * value;
    std::memcpy(in.f_out + i, &f, sizeof f);
  }
  for (; i < in.N_out; ++i) {
    const std::int32_t w = in.where[i];
    const float value = w >= 0 ? in.rest[i] * in.slope[w] + in.offset[w] : in.end_value[-w - 1];
    in.f_out[i] = in.f_out[i] + in.weight * value;
  }
}

void geometry_base(const GeometryInputs& in) { geometry_kernel(in); }
[[gnu::target("avx2")]] void geometry_avx2(const GeometryInputs& in) { geometry_kernel(in); }
[[gnu::target("avx512f")]] void geometry_avx512(const GeometryInputs& in) { geometry_kernel(in); }
void apply_base(const ApplyInputs& in) { apply_kernel(in); }
[[gnu::target("avx2")]] void apply_avx2(const ApplyInputs& in) { apply_kernel(in); }
[[gnu::target("avx512f")]] void apply_avx512(const ApplyInputs& in) { apply_kernel(in); }

struct Kernels {
  void (*geometry)(const GeometryInputs&);
  void (*apply)(const ApplyInputs&);
};

// The kernels compiled for instruction set `set` (see instruction_sets.h).
Kernels kernels_of(int set) {
  return kernels_for(set, Kernels{geometry_base, apply_base}, Kernels{geometry_avx2, apply_avx2},
                     Kernels{geometry_avx512, apply_avx512});
}

}  // namespace

void gausssmooth(FitState& st, int N_in, const float* l_in, const float* f_in, float v0, float vd,
                 int n_gauss, int N_out, const float* l_out, float* f_out) {
  if (n_gauss <= 4) {
    write_free(console(), " [GaussSmooth] nu too small! ", n_gauss);
    throw FatalStop("n_gauss too small");
  }

  const float du = 12.0f / static_cast<float>(n_gauss - 1);
  const float abs_vd = std::fabs(vd);
  const float l0 = N_in >= 1 ? l_in[0] : 0.0f;
  const float dl = N_in >= 2 ? l_in[1] - l_in[0] : 0.0f;

  // Kernel point outermost: its weight and Doppler factor are the same for
  // every pixel, so they are formed once per point. Each pixel still sums
  // its terms in kernel order, in f_out.
  std::fill_n(f_out, std::max(N_out, 0), 0.0f);
  BroadeningScratch& g = st.broadening_scratch;
  const Kernels kernels = kernels_of(instruction_set_in_use(st));
  const bool fits = N_in <= Nl_max && N_out <= Nl_max && n_gauss <= Nl_max &&
                    static_cast<long long>(n_gauss) * std::max(N_out, 0) <= kGeometryCapacity;
  if (!fits) {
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
    return;
  }

  // The geometry depends on the grids and the kinematics only: a base is
  // broadened element after element with the same one.
  if (!same_geometry(g, N_in, l_in, v0, vd, n_gauss, N_out, l_out)) {
    g.valid = true;
    g.N_in = std::max(N_in, 0);
    g.N_out = std::max(N_out, 0);
    g.n_gauss = n_gauss;
    g.v0 = v0;
    g.vd = vd;
    std::copy_n(l_in, g.N_in, g.l_in.data());
    std::copy_n(l_out, g.N_out, g.l_out.data());
    float u = -6.0f;
    for (int k = 0; k < n_gauss; ++k) {
      const float v = v0 + u * abs_vd;
      const float doppler = v / kSpeedOfLight + 1.0f;
      g.weight[k] = std::exp(-(u * u) / 2.0f);
      std::int32_t* where = g.where.get() + static_cast<std::ptrdiff_t>(k) * g.N_out;
      float* rest = g.rest.get() + static_cast<std::ptrdiff_t>(k) * g.N_out;
      kernels.geometry({N_in, l_in, l0, dl, g.N_out, l_out, doppler, where, rest});
      u = u + du;
    }
  }

  // The interpolation line of each input interval, as spectrum_at forms it.
  for (int k = 0; k + 1 < N_in; ++k) {
    const float t = (f_in[k + 1] - f_in[k]) / (l_in[k + 1] - l_in[k]);
    g.slope[k] = t;
    g.offset[k] = f_in[k] - t * l_in[k];
  }
  const float end_value[3] = {0.0f, N_in >= 1 ? f_in[0] : 0.0f, N_in >= 1 ? f_in[N_in - 1] : 0.0f};
  const float* slope = g.slope.data();
  const float* offset = g.offset.data();
  for (int k = 0; k < n_gauss; ++k) {
    const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(k) * g.N_out;
    kernels.apply({g.N_out, g.where.get() + at, g.rest.get() + at, slope, offset, end_value, g.weight[k], f_out});
  }
  for (int i = 0; i < N_out; ++i) f_out[i] = f_out[i] * du / kSqrtTwoPi;
}

}  // namespace korvendal
