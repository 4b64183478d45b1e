// The vector types of the lanes travel by value between these functions,
// all compiled with one instruction set each: GCC's note that their calling
// convention differs between sets concerns no call made here.
#pragma GCC diagnostic ignored "-Wpsabi"

#include "model/fast_chi2_kernels.h"

#include <array>
#include <cmath>
#include <cstring>

#include "model/fast_chi2_lanes.h"
#include "model/fit_state.h"
#include "model/instruction_sets.h"

namespace korvendal {
namespace {

using namespace fast_chi2_lanes;

// Every helper of the kernels, lambdas too, is forced inline into the
// kernel compiled for each instruction set: one left out of line is
// compiled for the baseline set, which is slow, and a vector passed to it by
// value crosses between two calling conventions and arrives as garbage.

// ---------------------------------------------------------------------------
// Pixel sums of the terms. For one block of R lanes and P sets of products
// at once: S[q]_lane[k] = sum over pixels i (in order) of beta_i^k
// p_q,lane(i), the products p formed by `products(i, p)` for all lanes and
// sets at once. The terms are taken in groups of C so that the group's sums
// stay in registers; each pass runs over all pixels. Sets side by side share
// the powers and whatever their products share, and give the adds
// independent chains to overlap.

template <int C, int P, class Products>
[[gnu::always_inline]] inline void pixel_sums_group(int Nl, int K, int k0, const double* pw, Products products,
                                                    vd (*S)[NRCAV_max]) {
  vd acc[P][C];
  for (int q = 0; q < P; ++q)
    for (int c = 0; c < C; ++c) acc[q][c] = vd{};
  for (int i = 0; i < Nl; ++i) {
    vd p[P];
    products(i, p);
    const double* pwi = pw + static_cast<std::ptrdiff_t>(i) * K + k0;
    for (int c = 0; c < C; ++c) {
      const vd power = splat(pwi[c]);
      for (int q = 0; q < P; ++q) acc[q][c] = acc[q][c] + power * p[q];
    }
  }
  for (int q = 0; q < P; ++q)
    for (int c = 0; c < C; ++c) S[q][k0 + c] = acc[q][c];
}

constexpr int kGroup = 5;

// Terms k_first <= k < K.
template <int P, class Products>
[[gnu::always_inline]] inline void pixel_sums(int Nl, int k_first, int K, const double* pw, Products products,
                                              vd (*S)[NRCAV_max]) {
  // Balanced groups of at most kGroup terms.
  const int groups = (K - k_first + kGroup - 1) / kGroup;
  int k0 = k_first;
  for (int g = 0; g < groups; ++g) {
    const int size = (K - k0) / (groups - g) + ((K - k0) % (groups - g) != 0 ? 1 : 0);
    switch (size) {
      case 1: pixel_sums_group<1, P>(Nl, K, k0, pw, products, S); break;
      case 2: pixel_sums_group<2, P>(Nl, K, k0, pw, products, S); break;
      case 3: pixel_sums_group<3, P>(Nl, K, k0, pw, products, S); break;
      case 4: pixel_sums_group<4, P>(Nl, K, k0, pw, products, S); break;
      default: pixel_sums_group<5, P>(Nl, K, k0, pw, products, S); break;
    }
    k0 += size;
  }
}

// The factors the pixel products of the terms carry. About zero extinction
// a product is taken as it is; about per-element centres c_j (one value for
// the unflagged elements, one for the flagged) the cross product of element
// j also carries exp(rho_i c_j) and the pair product of (m, j)
// exp(rho_i (c_m + c_j)), so that the series in the extinction less the
// centre sums to the same chi-square.
struct AboutZero {
  struct Lanes {};
  struct Column {};
  [[gnu::always_inline]] inline Lanes lanes(int, int) const { return {}; }
  [[gnu::always_inline]] inline Column column(int) const { return {}; }
  [[gnu::always_inline]] inline vd cross(Lanes, int, vf p) const { return widen(p); }
  [[gnu::always_inline]] inline vd pair(Lanes, Column, int, vf p) const { return widen(p); }
};

using vmask = long long __attribute__((vector_size(R * sizeof(long long))));

struct AboutCentres {
  const int* flagged;    // 1 for an element under extra extinction, else 0
  const double* single;  // [class][pixel]: exp(rho_i c_class)
  const double* pair_f;  // [class + class'][pixel]: exp(rho_i (c_class + c_class'))

  // Lanes of the block starting at j0 whose element is flagged.
  using Lanes = vmask;
  // The pair factors of element j with an unflagged (lo) and a flagged (hi)
  // element.
  struct Column {
    const double* lo;
    const double* hi;
  };
  [[gnu::always_inline]] inline Lanes lanes(int j0, int n) const {
    vmask m{};
    for (int l = 0; l < n; ++l) m[l] = flagged[j0 + l] != 0 ? -1 : 0;
    return m;
  }
  [[gnu::always_inline]] inline Column column(int j) const {
    const double* lo = pair_f + static_cast<std::ptrdiff_t>(flagged[j]) * Nl_max;
    return {lo, lo + Nl_max};
  }
  [[gnu::always_inline]] inline vd cross(Lanes fl, int i, vf p) const {
    const vd E = fl ? splat(single[Nl_max + i]) : splat(single[i]);
    return widen(p) * E;
  }
  [[gnu::always_inline]] inline vd pair(Lanes fl, Column c, int i, vf p) const {
    const vd E = fl ? splat(c.hi[i]) : splat(c.lo[i]);
    return widen(p) * E;
  }
};

// The terms in the packed order: for each block of R elements, the cross
// terms of its elements (-2 S / k!) and the pair terms of its rows m with
// every element j up to the block's end (S / k!), for `Pairs` elements j at a
// time (the widest set has the registers for two).
template <int Pairs, class Factors>
[[gnu::always_inline]] inline void rc_terms_kernel(const RcInputs& in, const Factors& f) {
  const int K = in.K;
  const int N = in.N_base;
  const float* w = in.w;
  const float* F = in.F;
  const float* B = in.B;
  const int blocks = (N + R - 1) / R;
  vd S[Pairs][NRCAV_max];

  // Observation x element: lanes are the elements of the block.
  for (int b = 0; b < blocks; ++b) {
    const int j0 = R * b;
    const int n = std::min(R, N - j0);
    const auto lanes = f.lanes(j0, n);
    pixel_sums<1>(
        in.Nl, in.k_first, K, in.pw,
        [&](int i, vd* p) __attribute__((always_inline)) {
          const vf Bj = load_vf(B + base_index(j0, i), n);
          p[0] = f.cross(lanes, i, ((w[i] * F[i]) * Bj) * w[i]);
        },
        S);
    for (int k = in.k_first; k < K; ++k) {
      const vd V = -((2.0 * S[0][k]) / splat(in.fact[k]));
      store_vd(in.obs_base + packed_cross_index(b, k, K), V);
    }
  }

  // Element x element: lanes are the rows m of the block, j runs to the
  // block's end.
  auto store_pairs = [&](int b, int j, const vd* Sj) __attribute__((always_inline)) {
    for (int k = in.k_first; k < K; ++k)
      store_vd(in.base_base + packed_pair_index(b, j, k, K), Sj[k] / splat(in.fact[k]));
  };
  for (int b = 0; b < blocks; ++b) {
    const int m0 = R * b;
    const int n = std::min(R, N - m0);
    const auto lanes = f.lanes(m0, n);
    const int j_end = std::min(m0 + R, N);
    int j = 0;
    for (; j + Pairs <= j_end; j += Pairs) {
      decltype(f.column(0)) col[Pairs];
      for (int q = 0; q < Pairs; ++q) col[q] = f.column(j + q);
      pixel_sums<Pairs>(
          in.Nl, in.k_first, K, in.pw,
          [&](int i, vd* p) __attribute__((always_inline)) {
            const vf wBm = w[i] * load_vf(B + base_index(m0, i), n);
            for (int q = 0; q < Pairs; ++q) p[q] = f.pair(lanes, col[q], i, (wBm * B[base_index(j + q, i)]) * w[i]);
          },
          S);
      for (int q = 0; q < Pairs; ++q) store_pairs(b, j + q, S[q]);
    }
    for (; j < j_end; ++j) {
      const auto col = f.column(j);
      pixel_sums<1>(
          in.Nl, in.k_first, K, in.pw,
          [&](int i, vd* p) __attribute__((always_inline)) {
            const vf Bm = load_vf(B + base_index(m0, i), n);
            p[0] = f.pair(lanes, col, i, ((w[i] * Bm) * B[base_index(j, i)]) * w[i]);
          },
          S);
      store_pairs(b, j, S[0]);
    }
    // Pairs with j > m inside the block belong to row j: their sums are
    // formed with the elements' roles the other way round.
    for (int jj = m0; jj < j_end; ++jj) {
      for (int l = 0; l < jj - m0; ++l) {
        for (int k = in.k_first; k < K; ++k)
          in.base_base[packed_pair_index(b, jj, k, K) + l] = in.base_base[packed_pair_index(b, m0 + l, k, K) + (jj - m0)];
      }
    }
  }
}

void rc_terms_base(const RcInputs& in) { rc_terms_kernel<1>(in, AboutZero{}); }
[[gnu::target("avx2")]] void rc_terms_avx2(const RcInputs& in) { rc_terms_kernel<1>(in, AboutZero{}); }
// The fewer the terms formed, the more elements side by side: each term's
// sums form one chain of adds per element, and a series lengthened by one
// term would otherwise wait on the adds' latency.
template <class Factors>
[[gnu::always_inline]] inline void rc_terms_wide(const RcInputs& in, const Factors& f) {
  const int terms = in.K - in.k_first;
  if (terms >= 3) {
    rc_terms_kernel<2>(in, f);
  } else if (terms == 2) {
    rc_terms_kernel<4>(in, f);
  } else {
    rc_terms_kernel<8>(in, f);
  }
}
[[gnu::target("avx512f")]] void rc_terms_avx512(const RcInputs& in) { rc_terms_wide(in, AboutZero{}); }

AboutCentres centres_of(const CentredRcInputs& in) { return {in.flagged, in.single, in.pair}; }
void centred_rc_terms_base(const CentredRcInputs& in) { rc_terms_kernel<1>(in.rc, centres_of(in)); }
[[gnu::target("avx2")]] void centred_rc_terms_avx2(const CentredRcInputs& in) {
  rc_terms_kernel<1>(in.rc, centres_of(in));
}
[[gnu::target("avx512f")]] void centred_rc_terms_avx512(const CentredRcInputs& in) {
  rc_terms_wide(in.rc, centres_of(in));
}

// ---------------------------------------------------------------------------
// The extinction factors of a full evaluation. The extinctions take few
// distinct values (AV, AV + YAV), so their powers and exponentials are
// formed once per distinct value (pairs: per distinct sum) and spread over
// the lanes.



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


[[gnu::always_inline]] inline void fill_cache_kernel(const FillInputs& in) {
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
      for (int k = 0; k < K; ++k) S = S + p1[k] * load_vd(in.obs_base + packed_cross_index(b, k, K));
      store_vd(in.smat1 + m0, e1 * S);
    }

    // Pair terms: lanes are the block's rows m, one class of j at a time.
    for (int c = 0; c < D; ++c) {
      for (int l = 0; l < R; ++l) {
        ex[c][l] = in.pair_exp[lane_class[l]][c];
        for (int k = 0; k < K; ++k) pw[c][k][l] = in.pair_pw[lane_class[l]][c][k];
      }
    }
    const int j_end = std::min(m0 + R, N);
    for (int j = 0; j < j_end; ++j) {
      const int c = in.cls[j];
      const double* t = in.base_base + packed_pair_index(b, j, 0, K);
      vd S = vd{};
      for (int k = 0; k < K; ++k) S = S + pw[c][k] * load_vd(t + k * R);
      store_vd(in.smat2 + packed_pair_index(b, j, 0, 1), ex[c] * S);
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



[[gnu::always_inline]] inline SumResult sums_kernel(const SumInputs& in) {
  const int N = in.N_base;
  double* a = in.abs_x;
  for (int j = 0; j < N; ++j) a[j] = static_cast<double>(std::fabs(in.x[j]));
  const int blocks = (N + R - 1) / R;
  double T1 = 0.0;
  double Q = 0.0;

  auto finish_block = [&](int b, vd acc) __attribute__((always_inline)) {
    const int m0 = R * b;
    const int n = std::min(R, N - m0);
    const double* s2 = in.smat2 + packed_block_offset(b, 1);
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
  auto block_group = [&]<int G>(int b) __attribute__((always_inline)) {
    vd acc[G];
    const double* s2[G];
    for (int g = 0; g < G; ++g) {
      acc[g] = vd{};
      s2[g] = in.smat2 + packed_block_offset(b + g, 1);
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
    T2 = T2 + static_cast<double>(am * am) * in.smat2[packed_pair_index(bm, m, 0, 1) + (m - R * bm)];
  }
  return {T1, T2};
}

SumResult sums_base(const SumInputs& in) { return sums_kernel(in); }
[[gnu::target("avx2")]] SumResult sums_avx2(const SumInputs& in) { return sums_kernel(in); }
[[gnu::target("avx512f")]] SumResult sums_avx512(const SumInputs& in) { return sums_kernel(in); }

}  // namespace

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
      const double S = series_in_extinction(K, A, [&](int k) { return in.obs_base[packed_cross_index(b, k, K) + l]; });
      in.smat1[j] = std::exp(static_cast<double>(A) * in.mu) * S;
    }
    const int j_end = std::min(m0 + R, N);
    for (int j = 0; j < j_end; ++j) {
      for (int l = 0; l < n; ++l) {
        const float A = AV[m0 + l] + AV[j];
        const double S =
            series_in_extinction(K, A, [&](int k) { return in.base_base[packed_pair_index(b, j, k, K) + l]; });
        in.smat2[packed_pair_index(b, j, 0, 1) + l] = std::exp(static_cast<double>(A) * in.mu) * S;
      }
    }
  }
}

FastChi2Kernels fast_chi2_kernels(int set) {
  return kernels_for(set, FastChi2Kernels{rc_terms_base, centred_rc_terms_base, fill_cache_base, sums_base},
                     FastChi2Kernels{rc_terms_avx2, centred_rc_terms_avx2, fill_cache_avx2, sums_avx2},
                     FastChi2Kernels{rc_terms_avx512, centred_rc_terms_avx512, fill_cache_avx512, sums_avx512});
}

}  // namespace korvendal
