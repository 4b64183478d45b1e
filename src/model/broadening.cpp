#include "model/broadening.h"

#pragma GCC diagnostic ignored "-Wpsabi"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iostream>

#include "core/console.h"
#include "core/errors.h"
#include "core/float_bits.h"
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
template <class Values>
float spectrum_at(int N_in, const float* l_in, Values f_in, float l0, float dl, float lr) {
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

// One spectrum of a table, indexed by pixel.
struct StridedValues {
  const float* at;
  std::ptrdiff_t stride;
  float operator[](std::ptrdiff_t i) const { return at[i * stride]; }
};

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

// gausssmooth_many: a block of spectra side by side in the lanes of V
// vectors of W floats (W the set's register width: the lanes are
// independent, so the width does not change the results). For each input
// interval the block's lines are formed as gausssmooth forms them for one
// spectrum; then each output pixel sums its kernel points in kernel order in
// registers, with the operations of apply_kernel in every lane, and is
// scaled as gausssmooth scales it. The geometry is read once per block
// instead of once per spectrum.
struct ManyInputs {
  int N_in;
  const float* l_in;
  int n_gauss;
  int N_out;
  const std::int32_t* where;  // [k * N_out + i]
  const float* rest;
  const float* weight;
  float du;
  int count;  // spectra in the block (lanes in use)
  const float* in;
  const std::ptrdiff_t* in_at;  // per spectrum: offset of its first pixel
  std::ptrdiff_t in_pixel_stride;
  float* out;
  const std::ptrdiff_t* out_at;
  std::ptrdiff_t out_pixel_stride;
  float* lines;  // 64-byte aligned, 2 W V floats per input interval
  bool in_side_by_side;  // the block's spectra are neighbours at each pixel
  bool out_side_by_side;
};

// Pixel i of the block's spectra into row (lanes beyond count untouched).
inline __attribute__((always_inline)) void gather_pixel(const ManyInputs& in, int i, float* row) {
  const float* from = in.in + i * in.in_pixel_stride;
  if (in.in_side_by_side) {
    std::memcpy(row, from + in.in_at[0], sizeof(float) * in.count);
    return;
  }
  for (int k = 0; k < in.count; ++k) row[k] = from[in.in_at[k]];
}

inline __attribute__((always_inline)) void scatter_pixel(const ManyInputs& in, int i, const float* row) {
  float* to = in.out + i * in.out_pixel_stride;
  if (in.out_side_by_side) {
    std::memcpy(to + in.out_at[0], row, sizeof(float) * in.count);
    return;
  }
  for (int k = 0; k < in.count; ++k) to[in.out_at[k]] = row[k];
}

constexpr int kPrefetchAhead = 64;  // pixels
constexpr int kPrefetchEvery = 16;  // pixels: one cache line of the geometry

// W floats in one register.
template <int W>
struct Lanes;
template <>
struct Lanes<4> {
  using type = float __attribute__((vector_size(4 * sizeof(float))));
};
template <>
struct Lanes<8> {
  using type = float __attribute__((vector_size(8 * sizeof(float))));
};
template <>
struct Lanes<16> {
  using type = float __attribute__((vector_size(16 * sizeof(float))));
};

// Output pixels i to i + R - 1 of the block: each sums its kernel points in
// kernel order. ends holds the three end cases, L floats each.
template <int W, int V, int R>
inline __attribute__((always_inline)) void many_pixels(const ManyInputs& in, int i, const float* lines,
                                                      const float* ends, float* row) {
  using vw = typename Lanes<W>::type;
  constexpr int L = V * W;
  if (i % kPrefetchEvery < R && i + kPrefetchAhead < in.N_out) {
    // The geometry is read along n_gauss rows at once, more streams than
    // the processor foresees.
    for (int k = 0; k < in.n_gauss; ++k) {
      const std::ptrdiff_t ahead = static_cast<std::ptrdiff_t>(k) * in.N_out + i + kPrefetchAhead;
      __builtin_prefetch(in.where + ahead);
      __builtin_prefetch(in.rest + ahead);
    }
  }
  vw f[R][V] = {};
  for (int k = 0; k < in.n_gauss; ++k) {
    const float weight = in.weight[k];
#pragma GCC unroll 4
    for (int r = 0; r < R; ++r) {
      const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(k) * in.N_out + i + r;
      const std::int32_t w = in.where[at];
      if (w >= 0) {
        const float lr = in.rest[at];
        const float* line = lines + static_cast<std::ptrdiff_t>(w) * 2 * L;
#pragma GCC unroll 8
        for (int v = 0; v < V; ++v) {
          vw t;
          vw c;
          std::memcpy(&t, line + v * W, sizeof t);
          std::memcpy(&c, line + L + v * W, sizeof c);
          f[r][v] = f[r][v] + weight * (lr * t + c);
        }
      } else {
        const float* e = ends + static_cast<std::ptrdiff_t>(-w - 1) * L;
#pragma GCC unroll 8
        for (int v = 0; v < V; ++v) {
          vw value;
          std::memcpy(&value, e + v * W, sizeof value);
          f[r][v] = f[r][v] + weight * value;
        }
      }
    }
  }
  const float scale = kSqrtTwoPi;
#pragma GCC unroll 4
  for (int r = 0; r < R; ++r) {
#pragma GCC unroll 8
    for (int v = 0; v < V; ++v) {
      const vw x = f[r][v] * in.du / scale;
      std::memcpy(row + v * W, &x, sizeof x);
    }
    scatter_pixel(in, i + r, row);
  }
}

template <int W, int V>
inline __attribute__((always_inline)) void many_kernel(const ManyInputs& in) {
  using vw = typename Lanes<W>::type;
  static_assert(sizeof(vw) == W * sizeof(float));
  constexpr int L = V * W;
  alignas(64) float row[L] = {};
  // By -where - 1: no input (0), the first pixel, the last pixel.
  alignas(64) float ends[3][L] = {};
  float* const lines = in.lines;
  if (in.N_in >= 1) {
    gather_pixel(in, 0, row);
    std::memcpy(ends[1], row, sizeof row);
    vw cur[V];
    std::memcpy(cur, row, sizeof row);
    for (int k = 0; k + 1 < in.N_in; ++k) {
      gather_pixel(in, k + 1, row);
      vw next[V];
      std::memcpy(next, row, sizeof row);
      const float dl = in.l_in[k + 1] - in.l_in[k];
      const float lk = in.l_in[k];
      float* line = lines + static_cast<std::ptrdiff_t>(k) * 2 * L;
#pragma GCC unroll 8
      for (int v = 0; v < V; ++v) {
        const vw t = (next[v] - cur[v]) / dl;
        const vw c = cur[v] - t * lk;
        std::memcpy(line + v * W, &t, sizeof t);
        std::memcpy(line + L + v * W, &c, sizeof c);
        cur[v] = next[v];
      }
    }
    std::memcpy(ends[2], cur, sizeof row);
  }
  // Few spectra leave the sums of one pixel waiting on each other's
  // additions: then R pixels are summed side by side.
  constexpr int R = V >= 3 ? 2 : 4 / V;
  int i = 0;
  for (; i + R <= in.N_out; i += R) many_pixels<W, V, R>(in, i, lines, ends[0], row);
  for (; i < in.N_out; ++i) many_pixels<W, V, 1>(in, i, lines, ends[0], row);
}

// A block of up to W Widest spectra, in as many vectors as it needs.
template <int W, int Widest>
inline __attribute__((always_inline)) void many_by_width(const ManyInputs& in) {
  const int vectors = (in.count + W - 1) / W;
  if constexpr (Widest > 1) {
    if (vectors >= Widest) return many_kernel<W, Widest>(in);
    return many_by_width<W, Widest - 1>(in);
  } else {
    many_kernel<W, 1>(in);
  }
}

// Per set: floats per register, and the registers of spectra taken side by
// side (as many accumulators as leave room for the loaded lines).
constexpr int kManyWidth[3] = {4, 8, 16};
constexpr int kManyVectors[3] = {4, 4, 4};
static_assert(kManyWidth[kAvx512Set] * kManyVectors[kAvx512Set] <= kBroadeningBlock);
static_assert(kManyWidth[kAvx2Set] * kManyVectors[kAvx2Set] <= kBroadeningBlock);
static_assert(kManyWidth[kBaselineSet] * kManyVectors[kBaselineSet] <= kBroadeningBlock);

void geometry_base(const GeometryInputs& in) { geometry_kernel(in); }
[[gnu::target("avx2")]] void geometry_avx2(const GeometryInputs& in) { geometry_kernel(in); }
[[gnu::target("avx512f")]] void geometry_avx512(const GeometryInputs& in) { geometry_kernel(in); }
void apply_base(const ApplyInputs& in) { apply_kernel(in); }
[[gnu::target("avx2")]] void apply_avx2(const ApplyInputs& in) { apply_kernel(in); }
[[gnu::target("avx512f")]] void apply_avx512(const ApplyInputs& in) { apply_kernel(in); }
void many_base(const ManyInputs& in) { many_by_width<kManyWidth[kBaselineSet], kManyVectors[kBaselineSet]>(in); }
[[gnu::target("avx2")]] void many_avx2(const ManyInputs& in) {
  many_by_width<kManyWidth[kAvx2Set], kManyVectors[kAvx2Set]>(in);
}
[[gnu::target("avx512f")]] void many_avx512(const ManyInputs& in) {
  many_by_width<kManyWidth[kAvx512Set], kManyVectors[kAvx512Set]>(in);
}

struct Kernels {
  void (*geometry)(const GeometryInputs&);
  void (*apply)(const ApplyInputs&);
  void (*many)(const ManyInputs&);
  int block;  // spectra per call of many
};

// The kernels compiled for instruction set `set` (see instruction_sets.h).
Kernels kernels_of(int set) {
  constexpr int block[3] = {kManyWidth[0] * kManyVectors[0], kManyWidth[1] * kManyVectors[1],
                            kManyWidth[2] * kManyVectors[2]};
  return kernels_for(set, Kernels{geometry_base, apply_base, many_base, block[kBaselineSet]},
                     Kernels{geometry_avx2, apply_avx2, many_avx2, block[kAvx2Set]},
                     Kernels{geometry_avx512, apply_avx512, many_avx512, block[kAvx512Set]});
}

void stop_if_too_few_points(int n_gauss) {
  if (n_gauss <= 4) {
    write_free(console(), " [GaussSmooth] nu too small! ", n_gauss);
    throw FatalStop("n_gauss too small");
  }
}

// True when the grids fit the geometry tables.
bool geometry_fits(int N_in, int n_gauss, int N_out) {
  return N_in <= Nl_max && N_out <= Nl_max && n_gauss <= Nl_max &&
         static_cast<long long>(n_gauss) * std::max(N_out, 0) <= kGeometryCapacity;
}

// The geometry of this call in st.broadening_scratch, kept when it is there.
void prepare_geometry(BroadeningScratch& g, const Kernels& kernels, int N_in, const float* l_in, float v0,
                      float vd, int n_gauss, int N_out, const float* l_out) {
  if (same_geometry(g, N_in, l_in, v0, vd, n_gauss, N_out, l_out)) return;
  const float du = 12.0f / static_cast<float>(n_gauss - 1);
  const float abs_vd = std::fabs(vd);
  const float l0 = N_in >= 1 ? l_in[0] : 0.0f;
  const float dl = N_in >= 2 ? l_in[1] - l_in[0] : 0.0f;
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

// The loops for grids beyond the geometry tables: spectrum_at for every
// kernel point of every pixel. The output of pixel i is at out[i * stride].
template <class Values>
void broaden_directly(int N_in, const float* l_in, Values f_in, float v0, float vd, int n_gauss, int N_out,
                      const float* l_out, float* f_out, std::ptrdiff_t stride) {
  const float du = 12.0f / static_cast<float>(n_gauss - 1);
  const float abs_vd = std::fabs(vd);
  const float l0 = N_in >= 1 ? l_in[0] : 0.0f;
  const float dl = N_in >= 2 ? l_in[1] - l_in[0] : 0.0f;
  for (int i = 0; i < N_out; ++i) f_out[i * stride] = 0.0f;
  float u = -6.0f;
  for (int k = 0; k < n_gauss; ++k) {
    const float v = v0 + u * abs_vd;
    const float doppler = v / kSpeedOfLight + 1.0f;
    const float weight = std::exp(-(u * u) / 2.0f);
    for (int i = 0; i < N_out; ++i) {
      const float lr = l_out[i] / doppler;
      f_out[i * stride] = f_out[i * stride] + weight * spectrum_at(N_in, l_in, f_in, l0, dl, lr);
    }
    u = u + du;
  }
  for (int i = 0; i < N_out; ++i) f_out[i * stride] = f_out[i * stride] * du / kSqrtTwoPi;
}

}  // namespace

void gausssmooth(FitState& st, int N_in, const float* l_in, const float* f_in, float v0, float vd,
                 int n_gauss, int N_out, const float* l_out, float* f_out) {
  stop_if_too_few_points(n_gauss);
  if (!geometry_fits(N_in, n_gauss, N_out)) {
    broaden_directly(N_in, l_in, f_in, v0, vd, n_gauss, N_out, l_out, f_out, 1);
    return;
  }

  // Kernel point outermost: its weight and Doppler factor are the same for
  // every pixel, so they are formed once per point. Each pixel still sums
  // its terms in kernel order, in f_out. The geometry depends on the grids
  // and the kinematics only: a base is broadened element after element with
  // the same one.
  const float du = 12.0f / static_cast<float>(n_gauss - 1);
  std::fill_n(f_out, std::max(N_out, 0), 0.0f);
  BroadeningScratch& g = st.broadening_scratch;
  const Kernels kernels = kernels_of(instruction_set_in_use(st));
  prepare_geometry(g, kernels, N_in, l_in, v0, vd, n_gauss, N_out, l_out);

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

void gausssmooth_many(FitState& st, int N_in, const float* l_in, int M, SpectraIn f_in, float v0, float vd,
                      int n_gauss, int N_out, const float* l_out, SpectraOut f_out) {
  stop_if_too_few_points(n_gauss);
  const auto in_at = [&](int k) { return (f_in.element ? f_in.element[k] : k) * f_in.element_stride; };
  const auto out_at = [&](int k) { return (f_out.element ? f_out.element[k] : k) * f_out.element_stride; };
  if (!geometry_fits(N_in, n_gauss, N_out)) {
    for (int k = 0; k < M; ++k)
      broaden_directly(N_in, l_in, StridedValues{f_in.data + in_at(k), f_in.pixel_stride}, v0, vd, n_gauss,
                       N_out, l_out, f_out.data + out_at(k), f_out.pixel_stride);
    return;
  }
  if (M <= 0) return;

  BroadeningScratch& g = st.broadening_scratch;
  const Kernels kernels = kernels_of(instruction_set_in_use(st));
  prepare_geometry(g, kernels, N_in, l_in, v0, vd, n_gauss, N_out, l_out);
  const float du = 12.0f / static_cast<float>(n_gauss - 1);
  const auto lines_address = reinterpret_cast<std::uintptr_t>(g.block_lines.get());
  float* lines = g.block_lines.get() + ((64 - lines_address % 64) % 64) / sizeof(float);
  std::ptrdiff_t in_offsets[kBroadeningBlock];
  std::ptrdiff_t out_offsets[kBroadeningBlock];
  for (int first = 0; first < M; first += kernels.block) {
    const int count = std::min(kernels.block, M - first);
    bool in_side_by_side = true;
    bool out_side_by_side = true;
    for (int k = 0; k < count; ++k) {
      in_offsets[k] = in_at(first + k);
      out_offsets[k] = out_at(first + k);
      in_side_by_side = in_side_by_side && in_offsets[k] == in_offsets[0] + k;
      out_side_by_side = out_side_by_side && out_offsets[k] == out_offsets[0] + k;
    }
    kernels.many({N_in, l_in, n_gauss, g.N_out, g.where.get(), g.rest.get(), g.weight.data(), du, count, f_in.data,
                  in_offsets, f_in.pixel_stride, f_out.data, out_offsets, f_out.pixel_stride, lines, in_side_by_side,
                  out_side_by_side});
  }
}

}  // namespace korvendal
