#include "model/fast_chi2.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iostream>

#include "model/fast_chi2_coverage.h"
#include "model/synthesis.h"
#include "textio/format.h"

// The hot loops below run kFastRows independent sums side by side in the
// lanes of a vector, each lane adding its own terms in its own order, so
// every sum is the one the plain loop would form. Only IEEE multiplications,
// additions, divisions and exact float-to-double conversions happen in the
// lanes (the build forbids contraction into fused multiply-adds), so the
// results do not depend on the vector width: the wider instruction sets are
// chosen at run time where the processor has them.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace korvendal {
namespace {

constexpr int R = kFastRows;
using vd = double __attribute__((vector_size(R * sizeof(double))));
using vf = float __attribute__((vector_size(R * sizeof(float))));

#define KV_INLINE inline __attribute__((always_inline))

KV_INLINE vd load_vd(const double* p) {
  vd v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
KV_INLINE void store_vd(double* p, vd v) { std::memcpy(p, &v, sizeof v); }
// a in every lane (written as a shuffle: the compiler then broadcasts once
// instead of lane by lane).
KV_INLINE vd splat(double a) {
  vd v{};
  v[0] = a;
  return __builtin_shufflevector(v, v, 0, 0, 0, 0, 0, 0, 0, 0);
}
// n (<= R) floats from p, zeros in the remaining lanes.
KV_INLINE vf load_vf(const float* p, int n) {
  vf v{};
  if (n >= R) {
    std::memcpy(&v, p, sizeof v);
  } else {
    for (int l = 0; l < n; ++l) v[l] = p[l];
  }
  return v;
}
KV_INLINE vd widen(vf v) { return __builtin_convertvector(v, vd); }
// A pixel's products as doubles: float products widened, double ones as
// they are.
KV_INLINE vd to_vd(vf v) { return widen(v); }
KV_INLINE vd to_vd(vd v) { return v; }

// Offset of block b in a packed triangle of K terms (see FastChi2Scratch).
constexpr int block_offset(int b, int K) { return K * R * R * (b * (b + 1) / 2); }

// ln 10 rounded to float, then widened: the terms are defined with this
// value, not with the double-precision one.
constexpr double kLn10AsFloat = 2.3025851249694824;
static_assert(kLn10AsFloat == static_cast<double>(2.302585093f));

// Integer powers of the series are formed by repeated multiplication,
// 1, b, b*b, (b*b)*b, ..., so a running product over k gives the same values
// as raising to each power in turn.

void cap_series_length(FitState& st) {
  RcAvStuffRecord& rc = st.rc_av_stuff;
  if (rc.NRC_AV <= NRCAV_max) return;
  static const Format kAtLine("(55('@'))");
  write(std::cout, kAtLine);
  write_free(std::cout, "[calc_RC_terms] SERIOUS BUG! NRC_AV > NRCAV_max ", rc.NRC_AV, NRCAV_max);
  write(std::cout, kAtLine);
  rc.NRC_AV = NRCAV_max;
  rc.i_RC_Crash_FLAG = 1;
}

// fact[k] = k! for the series term k counted from 0.
std::array<double, NRCAV_max> series_factorials(int K) {
  std::array<double, NRCAV_max> fact{};
  fact[0] = 1.0;
  fact[1] = 1.0;
  for (int k = 2; k < K; ++k) fact[k] = static_cast<double>(k) * fact[k - 1];
  return fact;
}

// Fills rho and beta; returns their mean, 0 for an empty grid.
double centre_extinction_curve(FitState& st) {
  const int Nl = st.obs.Nl_obs;
  FastChi2Scratch& sc = st.fast_chi2_scratch;
  double sum = 0.0;
  for (int i = 0; i < Nl; ++i) {
    sc.rho[i] = static_cast<double>(st.red_factor.red_term[i]) * kLn10AsFloat;
    sum = sum + sc.rho[i];
  }
  const double mu = Nl > 0 ? sum / static_cast<double>(Nl) : 0.0;
  for (int i = 0; i < Nl; ++i) sc.beta[i] = sc.rho[i] - mu;
  return mu;
}

// ---------------------------------------------------------------------------
// Pixel sums of the terms. For one block of R lanes: S_lane[k] = sum over
// pixels i (in order) of beta_i^k p_lane(i), the float products p formed by
// `product(i)` for all lanes at once. The terms are taken in groups of C
// so that the group's sums stay in registers; each pass runs over all pixels.

template <int C, class Product>
KV_INLINE void pixel_sums_group(int Nl, int K, int k0, const double* pw, Product product, vd* S) {
  vd acc[C];
  for (int c = 0; c < C; ++c) acc[c] = vd{};
  for (int i = 0; i < Nl; ++i) {
    const vd p = to_vd(product(i));
    const double* pwi = pw + static_cast<std::ptrdiff_t>(i) * K + k0;
    for (int c = 0; c < C; ++c) acc[c] = acc[c] + splat(pwi[c]) * p;
  }
  for (int c = 0; c < C; ++c) S[k0 + c] = acc[c];
}

constexpr int kGroup = 5;

template <class Product>
KV_INLINE void pixel_sums(int Nl, int K, const double* pw, Product product, vd* S) {
  // Balanced groups of at most kGroup terms.
  const int groups = (K + kGroup - 1) / kGroup;
  int k0 = 0;
  for (int g = 0; g < groups; ++g) {
    const int size = (K - k0) / (groups - g) + ((K - k0) % (groups - g) != 0 ? 1 : 0);
    switch (size) {
      case 1: pixel_sums_group<1>(Nl, K, k0, pw, product, S); break;
      case 2: pixel_sums_group<2>(Nl, K, k0, pw, product, S); break;
      case 3: pixel_sums_group<3>(Nl, K, k0, pw, product, S); break;
      case 4: pixel_sums_group<4>(Nl, K, k0, pw, product, S); break;
      default: pixel_sums_group<5>(Nl, K, k0, pw, product, S); break;
    }
    k0 += size;
  }
}

struct RcInputs {
  int K;
  int N_base;
  int Nl;
  const float* w;
  const float* F;
  const float* B;
  const double* pw;  // beta_i^k, k fastest
  const double* fact;
  double* obs_base;  // packed
  double* base_base; // packed
};

KV_INLINE void rc_terms_kernel(const RcInputs& in) {
  const int K = in.K;
  const int N = in.N_base;
  const float* w = in.w;
  const float* F = in.F;
  const float* B = in.B;
  const int blocks = (N + R - 1) / R;
  vd S[NRCAV_max];

  // Observation x element: lanes are the elements of the block.
  for (int b = 0; b < blocks; ++b) {
    const int j0 = R * b;
    const int n = std::min(R, N - j0);
    pixel_sums(
        in.Nl, K, in.pw,
        [&](int i) {
          const vf Bj = load_vf(B + base_index(j0, i), n);
          return ((w[i] * F[i]) * Bj) * w[i];
        },
        S);
    for (int k = 0; k < K; ++k) {
      const vd V = -((2.0 * S[k]) / splat(in.fact[k]));
      store_vd(in.obs_base + (b * K + k) * R, V);
    }
  }

  // Element x element: lanes are the rows m of the block, j runs to the
  // block's end.
  for (int b = 0; b < blocks; ++b) {
    const int m0 = R * b;
    const int n = std::min(R, N - m0);
    double* block = in.base_base + block_offset(b, K);
    const int j_end = std::min(m0 + R, N);
    for (int j = 0; j < j_end; ++j) {
      pixel_sums(
          in.Nl, K, in.pw,
          [&](int i) {
            const vf Bm = load_vf(B + base_index(m0, i), n);
            return ((w[i] * Bm) * B[base_index(j, i)]) * w[i];
          },
          S);
      for (int k = 0; k < K; ++k) store_vd(block + (j * K + k) * R, S[k] / splat(in.fact[k]));
    }
    // Pairs with j > m inside the block belong to row j: their sums are
    // formed with the elements' roles the other way round.
    for (int j = m0; j < j_end; ++j) {
      for (int l = 0; l < j - m0; ++l) {
        for (int k = 0; k < K; ++k) block[(j * K + k) * R + l] = block[((m0 + l) * K + k) * R + (j - m0)];
      }
    }
  }
}

void rc_terms_base(const RcInputs& in) { rc_terms_kernel(in); }
[[gnu::target("avx2")]] void rc_terms_avx2(const RcInputs& in) { rc_terms_kernel(in); }
[[gnu::target("avx512f")]] void rc_terms_avx512(const RcInputs& in) { rc_terms_kernel(in); }

// ---------------------------------------------------------------------------
// The terms of a series expanded about a centre c_j per element (one value
// for the unflagged elements, one for the flagged): each pixel product also
// carries exp(rho_i c_j) (cross terms) or exp(rho_i (c_m + c_j)) (pair
// terms), so that the series in the extinction less the centre sums to the
// same chi-square. Same sums and layout as rc_terms_kernel otherwise.

struct CentredRcInputs {
  RcInputs rc;
  const int* flagged;    // 1 for an element under extra extinction, else 0
  const double* single;  // [class][pixel]: exp(rho_i c_class)
  const double* pair;    // [class + class'][pixel]: exp(rho_i (c_class + c_class'))
};

using vmask = long long __attribute__((vector_size(R * sizeof(long long))));

// Lanes of the block starting at j0 whose element is flagged.
KV_INLINE vmask flagged_lanes(const int* flagged, int j0, int n) {
  vmask m{};
  for (int l = 0; l < n; ++l) m[l] = flagged[j0 + l] != 0 ? -1 : 0;
  return m;
}

KV_INLINE void centred_rc_terms_kernel(const CentredRcInputs& cin) {
  const RcInputs& in = cin.rc;
  const int K = in.K;
  const int N = in.N_base;
  const int Nl = in.Nl;
  const float* w = in.w;
  const float* F = in.F;
  const float* B = in.B;
  const double* single0 = cin.single;
  const double* single1 = cin.single + Nl_max;
  const int blocks = (N + R - 1) / R;
  vd S[NRCAV_max];

  for (int b = 0; b < blocks; ++b) {
    const int j0 = R * b;
    const int n = std::min(R, N - j0);
    const vmask fl = flagged_lanes(cin.flagged, j0, n);
    pixel_sums(
        Nl, K, in.pw,
        [&](int i) {
          const vf Bj = load_vf(B + base_index(j0, i), n);
          const vd E = fl ? splat(single1[i]) : splat(single0[i]);
          return widen(((w[i] * F[i]) * Bj) * w[i]) * E;
        },
        S);
    for (int k = 0; k < K; ++k) {
      const vd V = -((2.0 * S[k]) / splat(in.fact[k]));
      store_vd(in.obs_base + (b * K + k) * R, V);
    }
  }

  for (int b = 0; b < blocks; ++b) {
    const int m0 = R * b;
    const int n = std::min(R, N - m0);
    const vmask fl = flagged_lanes(cin.flagged, m0, n);
    double* block = in.base_base + block_offset(b, K);
    const int j_end = std::min(m0 + R, N);
    for (int j = 0; j < j_end; ++j) {
      const double* pair_lo = cin.pair + static_cast<std::ptrdiff_t>(cin.flagged[j]) * Nl_max;
      const double* pair_hi = pair_lo + Nl_max;
      pixel_sums(
          Nl, K, in.pw,
          [&](int i) {
            const vf Bm = load_vf(B + base_index(m0, i), n);
            const vd E = fl ? splat(pair_hi[i]) : splat(pair_lo[i]);
            return widen(((w[i] * Bm) * B[base_index(j, i)]) * w[i]) * E;
          },
          S);
      for (int k = 0; k < K; ++k) store_vd(block + (j * K + k) * R, S[k] / splat(in.fact[k]));
    }
    for (int j = m0; j < j_end; ++j) {
      for (int l = 0; l < j - m0; ++l) {
        for (int k = 0; k < K; ++k) block[(j * K + k) * R + l] = block[((m0 + l) * K + k) * R + (j - m0)];
      }
    }
  }
}

void centred_rc_terms_base(const CentredRcInputs& in) { centred_rc_terms_kernel(in); }
[[gnu::target("avx2")]] void centred_rc_terms_avx2(const CentredRcInputs& in) { centred_rc_terms_kernel(in); }
[[gnu::target("avx512f")]] void centred_rc_terms_avx512(const CentredRcInputs& in) {
  centred_rc_terms_kernel(in);
}

// ---------------------------------------------------------------------------
// The extinction factors of a full evaluation. The extinctions take few
// distinct values (AV, AV + YAV), so their powers and exponentials are
// formed once per distinct value (pairs: per distinct sum) and spread over
// the lanes.

constexpr int kMaxClasses = 4;

struct FillInputs {
  int K;
  int N_base;
  double mu;
  const float* AV_base;
  const double* obs_base;   // packed terms
  const double* base_base;  // packed terms
  int n_classes;            // 0: too many distinct extinctions
  const int* cls;           // class of each element
  // Powers (widened) and exponentials of each class and each pair of
  // classes.
  const double (*single_pw)[NRCAV_max];
  const double* single_exp;
  const double (*pair_pw)[kMaxClasses][NRCAV_max];
  const double (*pair_exp)[kMaxClasses];
  double* smat1;
  double* smat2;
};

// sum_k A^k c(k), the power of A formed in float.
template <class Coefficient>
double series_in_extinction(int K, float A, Coefficient c) {
  double S = 0.0;
  float power = 1.0f;
  for (int k = 0; k < K; ++k) {
    S = S + static_cast<double>(power) * c(k);
    power = power * A;
  }
  return S;
}

// Any number of distinct extinctions: each factor on its own.
void fill_cache_each(const FillInputs& in) {
  const int K = in.K;
  const int N = in.N_base;
  const float* AV = in.AV_base;
  const int blocks = (N + R - 1) / R;
  for (int b = 0; b < blocks; ++b) {
    const int m0 = R * b;
    const int n = std::min(R, N - m0);
    for (int l = 0; l < n; ++l) {
      const int j = m0 + l;
      const float A = AV[j];
      const double S = series_in_extinction(K, A, [&](int k) { return in.obs_base[(b * K + k) * R + l]; });
      in.smat1[j] = std::exp(static_cast<double>(A) * in.mu) * S;
    }
    const double* block = in.base_base + block_offset(b, K);
    double* out = in.smat2 + block_offset(b, 1);
    const int j_end = std::min(m0 + R, N);
    for (int j = 0; j < j_end; ++j) {
      for (int l = 0; l < n; ++l) {
        const float A = AV[m0 + l] + AV[j];
        const double S = series_in_extinction(K, A, [&](int k) { return block[(j * K + k) * R + l]; });
        out[j * R + l] = std::exp(static_cast<double>(A) * in.mu) * S;
      }
    }
  }
}

KV_INLINE void fill_cache_kernel(const FillInputs& in) {
  const int K = in.K;
  const int N = in.N_base;
  const int D = in.n_classes;
  const int blocks = (N + R - 1) / R;
  vd pw[kMaxClasses][NRCAV_max];
  vd ex[kMaxClasses];
  for (int b = 0; b < blocks; ++b) {
    const int m0 = R * b;
    const int n = std::min(R, N - m0);
    int lane_class[R];
    for (int l = 0; l < R; ++l) lane_class[l] = l < n ? in.cls[m0 + l] : 0;

    // Cross terms: lanes are the block's elements.
    {
      vd p1[NRCAV_max];
      vd e1;
      for (int l = 0; l < R; ++l) {
        e1[l] = in.single_exp[lane_class[l]];
        for (int k = 0; k < K; ++k) p1[k][l] = in.single_pw[lane_class[l]][k];
      }
      vd S = vd{};
      for (int k = 0; k < K; ++k) S = S + p1[k] * load_vd(in.obs_base + (b * K + k) * R);
      store_vd(in.smat1 + m0, e1 * S);
    }

    // Pair terms: lanes are the block's rows m, one class of j at a time.
    for (int c = 0; c < D; ++c) {
      for (int l = 0; l < R; ++l) {
        ex[c][l] = in.pair_exp[lane_class[l]][c];
        for (int k = 0; k < K; ++k) pw[c][k][l] = in.pair_pw[lane_class[l]][c][k];
      }
    }
    const double* block = in.base_base + block_offset(b, K);
    double* out = in.smat2 + block_offset(b, 1);
    const int j_end = std::min(m0 + R, N);
    for (int j = 0; j < j_end; ++j) {
      const int c = in.cls[j];
      const double* t = block + j * K * R;
      vd S = vd{};
      for (int k = 0; k < K; ++k) S = S + pw[c][k] * load_vd(t + k * R);
      store_vd(out + j * R, ex[c] * S);
    }
  }
}

void fill_cache_base(const FillInputs& in) { fill_cache_kernel(in); }
[[gnu::target("avx2")]] void fill_cache_avx2(const FillInputs& in) { fill_cache_kernel(in); }
[[gnu::target("avx512f")]] void fill_cache_avx512(const FillInputs& in) { fill_cache_kernel(in); }

// ---------------------------------------------------------------------------
// The chi-square from a set of factors: T1 = sum_j a_j smat1(j),
// Q = sum_{m>=2} a_m (sum_{j<m} a_j smat2(m, j)), T2 = 2Q + sum_m (a_m a_m)
// smat2(m, m), each sum in the order of its index. The inner sums of R rows
// run side by side over their common j; each row then finishes its own
// tail inside the block.

struct SumInputs {
  int N_base;
  const float* x;
  double* abs_x;
  const double* smat1;
  const double* smat2;
};

struct SumResult {
  double T1;
  double T2;
};

KV_INLINE SumResult sums_kernel(const SumInputs& in) {
  const int N = in.N_base;
  double* a = in.abs_x;
  for (int j = 0; j < N; ++j) a[j] = static_cast<double>(std::fabs(in.x[j]));
  const int blocks = (N + R - 1) / R;
  double T1 = 0.0;
  double Q = 0.0;

  auto finish_block = [&](int b, vd acc) {
    const int m0 = R * b;
    const int n = std::min(R, N - m0);
    const double* s2 = in.smat2 + block_offset(b, 1);
    for (int l = 0; l < n; ++l) {
      const int m = m0 + l;
      T1 = T1 + a[m] * in.smat1[m];
      double inner = acc[l];
      for (int j = m0; j < m; ++j) inner = inner + a[j] * s2[j * R + l];
      if (m > 0) Q = Q + a[m] * inner;
    }
  };

  // G blocks at a time: G independent chains of vector additions. Block
  // b + g needs the columns j < R (b + g).
  auto block_group = [&]<int G>(int b) {
    vd acc[G];
    const double* s2[G];
    for (int g = 0; g < G; ++g) {
      acc[g] = vd{};
      s2[g] = in.smat2 + block_offset(b + g, 1);
    }
    for (int j = 0; j < R * b; ++j) {
      const vd aj = splat(a[j]);
      for (int g = 0; g < G; ++g) acc[g] = acc[g] + aj * load_vd(s2[g] + j * R);
    }
    for (int q = 1; q < G; ++q) {
      for (int j = R * (b + q - 1); j < R * (b + q); ++j) {
        const vd aj = splat(a[j]);
        for (int g = q; g < G; ++g) acc[g] = acc[g] + aj * load_vd(s2[g] + j * R);
      }
    }
    for (int g = 0; g < G; ++g) finish_block(b + g, acc[g]);
  };
  constexpr int kChains = 8;
  int b = 0;
  for (; b + kChains <= blocks; b += kChains) block_group.template operator()<kChains>(b);
  switch (blocks - b) {
    case 7: block_group.template operator()<7>(b); break;
    case 6: block_group.template operator()<6>(b); break;
    case 5: block_group.template operator()<5>(b); break;
    case 4: block_group.template operator()<4>(b); break;
    case 3: block_group.template operator()<3>(b); break;
    case 2: block_group.template operator()<2>(b); break;
    case 1: block_group.template operator()<1>(b); break;
    default: break;
  }

  double T2 = 2.0 * Q;
  for (int m = 0; m < N; ++m) {
    const float am = std::fabs(in.x[m]);
    const int bm = m / R;
    T2 = T2 + static_cast<double>(am * am) * in.smat2[block_offset(bm, 1) + m * R + (m - R * bm)];
  }
  return {T1, T2};
}

SumResult sums_base(const SumInputs& in) { return sums_kernel(in); }
[[gnu::target("avx2")]] SumResult sums_avx2(const SumInputs& in) { return sums_kernel(in); }
[[gnu::target("avx512f")]] SumResult sums_avx512(const SumInputs& in) { return sums_kernel(in); }

// The widest instruction set of the processor, chosen once.
struct Kernels {
  void (*rc_terms)(const RcInputs&);
  void (*centred_rc_terms)(const CentredRcInputs&);
  void (*fill_cache)(const FillInputs&);
  SumResult (*sums)(const SumInputs&);
};

int widest_supported() {
  static const int level = [] {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f")) return 2;
    if (__builtin_cpu_supports("avx2")) return 1;
    return 0;
  }();
  return level;
}

Kernels kernels_of(int level) {
  if (level >= 2) return {rc_terms_avx512, centred_rc_terms_avx512, fill_cache_avx512, sums_avx512};
  if (level == 1) return {rc_terms_avx2, centred_rc_terms_avx2, fill_cache_avx2, sums_avx2};
  return {rc_terms_base, centred_rc_terms_base, fill_cache_base, sums_base};
}

// The kernels for this state: the widest set the processor has, within the
// state's limit.
Kernels kernels(const FitState& st) {
  return kernels_of(std::min(st.fast_chi2_scratch.widest_instruction_set, widest_supported()));
}

std::uint32_t bits_of(float v) {
  std::uint32_t u;
  std::memcpy(&u, &v, sizeof u);
  return u;
}

bool same_extinctions(const FastChi2Cache& c, int N, int K, const float* AV_base) {
  if (!c.matchable || c.N_base != N || c.NRC_AV != K) return false;
  for (int j = 0; j < N; ++j) {
    if (bits_of(c.AV_base[j]) != bits_of(AV_base[j])) return false;
  }
  return true;
}

// Refills cache slot `c` for AV_base from the current terms.
void fill_cache(FitState& st, FastChi2Cache& c, const float* AV_base) {
  const FastChi2Scratch& sc = st.fast_chi2_scratch;
  const int K = st.rc_av_stuff.NRC_AV;
  const int N = st.base.N_base;
  const double mu = st.rapidchi2.RC_MeanRho;
  c.matchable = true;
  c.N_base = N;
  c.NRC_AV = K;
  std::copy_n(AV_base, std::max(N, 0), c.AV_base.data());

  // Distinct extinctions, by their bits.
  std::array<int, Nb_max> cls{};
  std::array<float, kMaxClasses> value{};
  int D = 0;
  for (int j = 0; j < N && D <= kMaxClasses; ++j) {
    int found = -1;
    for (int d = 0; d < D; ++d) {
      if (bits_of(value[d]) == bits_of(AV_base[j])) found = d;
    }
    if (found < 0) {
      if (D == kMaxClasses) {
        D = kMaxClasses + 1;
        break;
      }
      value[D] = AV_base[j];
      found = D++;
    }
    cls[j] = found;
  }

  FillInputs in{K, N, mu, AV_base, sc.obs_base.data(), sc.base_base.data(), 0, cls.data(),
                nullptr, nullptr, nullptr, nullptr, c.smat1.data(), c.smat2.data()};
  if (D > kMaxClasses) {
    fill_cache_each(in);
    return;
  }
  double single_pw[kMaxClasses][NRCAV_max];
  double single_exp[kMaxClasses];
  double pair_pw[kMaxClasses][kMaxClasses][NRCAV_max];
  double pair_exp[kMaxClasses][kMaxClasses];
  auto powers = [&](float A, double* out) {
    float power = 1.0f;
    for (int k = 0; k < K; ++k) {
      out[k] = static_cast<double>(power);
      power = power * A;
    }
  };
  for (int d = 0; d < D; ++d) {
    powers(value[d], single_pw[d]);
    single_exp[d] = std::exp(static_cast<double>(value[d]) * mu);
    for (int e = 0; e < D; ++e) {
      const float A = value[d] + value[e];
      powers(A, pair_pw[d][e]);
      pair_exp[d][e] = std::exp(static_cast<double>(A) * mu);
    }
  }
  in.n_classes = D;
  in.single_pw = single_pw;
  in.single_exp = single_exp;
  in.pair_pw = pair_pw;
  in.pair_exp = pair_exp;
  kernels(st).fill_cache(in);
}

// The centre of the terms about to be built: the one asked for while
// elements carry extra extinction (only then can a fit reach where the
// series about 0 fails), else 0. Fills each element's centre and the
// pixel factors of the centred terms.
void take_series_centre(FitState& st) {
  FastChi2Scratch& sc = st.fast_chi2_scratch;
  const int N_base = st.base.N_base;
  const bool centred = sc.centre.centred && st.yav_stuff.N_YAV_components > 0;
  sc.terms_centre = centred ? sc.centre : SeriesCentre{};
  if (!centred) return;
  const float c[2] = {sc.centre.unflagged, sc.centre.flagged};
  for (int j = 0; j < N_base; ++j) sc.centre_base[j] = c[st.yav_stuff.YAV_flag[j] == 1 ? 1 : 0];
  const double c0 = static_cast<double>(c[0]);
  const double c1 = static_cast<double>(c[1]);
  for (int i = 0; i < st.obs.Nl_obs; ++i) {
    const double rho = sc.rho[i];
    sc.centre_single[i] = std::exp(rho * c0);
    sc.centre_single[Nl_max + i] = std::exp(rho * c1);
    sc.centre_pair[i] = std::exp(rho * (c0 + c0));
    sc.centre_pair[Nl_max + i] = std::exp(rho * (c0 + c1));
    sc.centre_pair[2 * Nl_max + i] = std::exp(rho * (c1 + c1));
  }
}

}  // namespace

void centre_extinction_series(FitState& st, float A_unflagged, float A_flagged) {
  st.fast_chi2_scratch.centre = {true, A_unflagged, A_flagged};
}

bool extinction_series_centred(const FitState& st) { return st.fast_chi2_scratch.centre.centred; }

const float* series_extinctions(FitState& st, const float* AV_base) {
  FastChi2Scratch& sc = st.fast_chi2_scratch;
  if (!sc.terms_centre.centred) return AV_base;
  for (int j = 0; j < st.base.N_base; ++j) sc.AV_series[j] = AV_base[j] - sc.centre_base[j];
  return sc.AV_series.data();
}

void calc_rc_terms(FitState& st) {
  cap_series_length(st);
  const int K = st.rc_av_stuff.NRC_AV;
  const int N_base = st.base.N_base;
  const int Nl = st.obs.Nl_obs;
  const float* w = st.obs.wei_obs.data();
  const float* F = st.obs.f_obs.data();
  Rapidchi2Record& rc = st.rapidchi2;
  FastChi2Scratch& sc = st.fast_chi2_scratch;

  // The cached extinction factors were made from the old terms.
  for (FastChi2Cache& c : sc.cache) c.matchable = false;

  const std::array<double, NRCAV_max> fact = series_factorials(K);
  rc.RC_MeanRho = centre_extinction_curve(st);
  profile_series_error(st);
  take_series_centre(st);

  rc.RC_ObsObs = 0.0;
  for (int i = 0; i < Nl; ++i) rc.RC_ObsObs = rc.RC_ObsObs + static_cast<double>(w[i] * (F[i] * (F[i] * w[i])));

  if (K <= 0 || N_base <= 0) return;

  double* pw = sc.beta_powers.data();
  for (int i = 0; i < Nl; ++i) {
    double power = 1.0;
    for (int k = 0; k < K; ++k) {
      pw[i * K + k] = power;
      power = power * sc.beta[i];
    }
  }

  const RcInputs in{K, N_base, Nl, w, F, st.base.f_base.data(), pw, fact.data(), sc.obs_base.data(),
                    sc.base_base.data()};
  if (sc.terms_centre.centred) {
    kernels(st).centred_rc_terms({in, st.yav_stuff.YAV_flag.data(), sc.centre_single.data(), sc.centre_pair.data()});
  } else {
    kernels(st).rc_terms(in);
  }

  // The terms in their documented places.
  for (int j = 0; j < N_base; ++j) {
    const int b = j / R;
    for (int k = 0; k < K; ++k) rc.ObsBase(k, j) = sc.obs_base[(b * K + k) * R + (j - R * b)];
  }
  for (int m = 0; m < N_base; ++m) {
    const int b = m / R;
    const double* block = sc.base_base.data() + block_offset(b, K);
    for (int j = 0; j <= m; ++j) {
      for (int k = 0; k < K; ++k) {
        const double V = block[(j * K + k) * R + (m - R * b)];
        rc.BaseBase(k, m, j) = V;
        rc.BaseBase(k, j, m) = V;
      }
    }
  }
}

int select_fast_chi2_kernels(FitState& st, int widest) {
  st.fast_chi2_scratch.widest_instruction_set = std::clamp(widest, 0, 2);
  return std::min(st.fast_chi2_scratch.widest_instruction_set, widest_supported());
}

float veryfastf_chi2(FitState& st, const float* x, const float* AV_base, int i_mode) {
  static const Format kResized("(a,i3,a,f12.3,a)");
  const Rapidchi2Record& rc = st.rapidchi2;
  FastChi2Scratch& sc = st.fast_chi2_scratch;
  const int N_base = st.base.N_base;
  bool use_cache = i_mode == 1;

  for (;;) {
    const int K = st.rc_av_stuff.NRC_AV;
    const double C = rc.RC_ObsObs;
    double T1 = 0.0;
    double T2 = 0.0;

    if (N_base > 0) {
      if (!use_cache) {
        // The factors are those of the extinctions less the centre.
        const float* A = series_extinctions(st, AV_base);
        // A full evaluation at extinctions whose factors are still held
        // gives the same factors: reuse them.
        int slot = -1;
        for (int s = 0; s < kFastCacheSlots; ++s) {
          const int t = (sc.current + s) % kFastCacheSlots;
          if (same_extinctions(sc.cache[t], N_base, K, A)) {
            slot = t;
            break;
          }
        }
        if (slot < 0) {
          slot = (sc.current + 1) % kFastCacheSlots;
          fill_cache(st, sc.cache[slot], A);
        }
        sc.current = slot;
      }
      const FastChi2Cache& c = sc.cache[sc.current];
      const SumResult r = kernels(st).sums({N_base, x, sc.abs_x.data(), c.smat1.data(), c.smat2.data()});
      T1 = r.T1;
      T2 = r.T2;
    }

    const double chi2 = C + T1 + T2;
    sc.last_chi2 = chi2;
    if (!(chi2 < 0.0)) return static_cast<float>(chi2);

    // A sum of squares cannot be negative: the series is too short.
    st.rc_av_stuff.NRC_AV = st.rc_av_stuff.NRC_AV + 1;
    write(std::cout, kResized, "[VeryFastF_chi2] ATT!! Resized NRC_AV to", st.rc_av_stuff.NRC_AV,
          "  because chi2 = ", chi2, "!");
    calc_rc_terms(st);
    if (st.rc_av_stuff.i_RC_Crash_FLAG != 0) return static_cast<float>(chi2);
    use_cache = false;
  }
}

float fpar_vfchi2(FitState& st, int N_par, const float* par, int i_mode) {
  FastChi2Scratch& scratch = st.fast_chi2_scratch;
  par_to_model_inputs(st, N_par, par, scratch.x_par.data(), scratch.AV_base_par.data());
  return covered_fast_chi2(st, scratch.x_par.data(), scratch.AV_base_par.data(), i_mode);
}

}  // namespace korvendal
