// The vector lanes of the fast chi-square's kernels: kFastRows doubles (or
// floats) side by side, with loads, stores, broadcasts and exact widening.
// Included by the kernels' own source only: a translation unit that uses
// these vector types by value also silences GCC's note on their calling
// convention (-Wpsabi), which this header leaves to it.
//
// The kernels run kFastRows independent sums side by side in the
// lanes of a vector, each lane adding its own terms in its own order, so
// every sum is the one the plain loop would form. Only IEEE multiplications,
// additions, divisions and exact float-to-double conversions happen in the
// lanes (the build forbids contraction into fused multiply-adds), so the
// results do not depend on the vector width: the wider instruction sets are
// chosen at run time where the processor has them.
#pragma once

#include <cstring>

#include "model/fast_chi2_scratch.h"

namespace korvendal::fast_chi2_lanes {

constexpr int R = kFastRows;
using vd = double __attribute__((vector_size(R * sizeof(double))));
using vf = float __attribute__((vector_size(R * sizeof(float))));

[[gnu::always_inline]] inline vd load_vd(const double* p) {
  vd v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
[[gnu::always_inline]] inline void store_vd(double* p, vd v) { std::memcpy(p, &v, sizeof v); }
// a in every lane (written as a shuffle: the compiler then broadcasts once
// instead of lane by lane).
[[gnu::always_inline]] inline vd splat(double a) {
  vd v{};
  v[0] = a;
  return __builtin_shufflevector(v, v, 0, 0, 0, 0, 0, 0, 0, 0);
}
// n (<= R) floats from p, zeros in the remaining lanes.
[[gnu::always_inline]] inline vf load_vf(const float* p, int n) {
  vf v{};
  if (n >= R) {
    std::memcpy(&v, p, sizeof v);
  } else {
    for (int l = 0; l < n; ++l) v[l] = p[l];
  }
  return v;
}
[[gnu::always_inline]] inline vd widen(vf v) { return __builtin_convertvector(v, vd); }
// A pixel's products as doubles: float products widened, double ones as
// they are.
[[gnu::always_inline]] inline vd to_vd(vf v) { return widen(v); }
[[gnu::always_inline]] inline vd to_vd(vd v) { return v; }

}  // namespace korvendal::fast_chi2_lanes
