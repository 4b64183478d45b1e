// What the weighted pixels of a fit say about the error of the extinction
// series of the fast chi-square: per side of the mean of the extinction
// curve, the weighted moments of |beta|^k / k! and the largest |beta|.
#pragma once

#include <array>

#include "core/limits.h"

namespace korvendal {

struct SeriesErrorProfile {
  // m[k] = sum_i p_i |beta_i|^k / k! / sum_i p_i over the pixels of that side,
  // with p_i = (wei_obs(i) f_obs(i))^2; k runs 0..NRCAV_max, so that the first
  // term left out of the longest series is there too.
  std::array<double, NRCAV_max + 1> below{};  // pixels with beta < 0
  std::array<double, NRCAV_max + 1> above{};  // pixels with beta >= 0
  double reach_below = 0.0;                   // largest |beta| below the mean
  double reach_above = 0.0;                   // largest beta above it

  // The error estimate of the last length and range of extinctions asked
  // for (the sampler asks for the same ones step after step).
  int last_K = -1;
  float last_lo = 0.0f, last_hi = 0.0f;
  double last_single = 0.0, last_pair = 0.0;
};

// The extinctions the fast chi-square's series is expanded about: one for
// the elements without extra extinction and one for those with it. An
// uncentred series is the series about 0 of both.
struct SeriesCentre {
  bool centred = false;
  float unflagged = 0.0f;
  float flagged = 0.0f;
};

// The powers of ten of the exact chi-square that replaces the series where
// no length suffices: 10^(red_term(i) A) for the two extinctions A1, A2 the
// elements share, kept while the extinctions stay (the sampler moves light
// fractions far more often than extinctions). Valid until the next
// calc_rc_terms.
struct ExactChi2Powers {
  bool valid = false;
  float A1 = 0.0f, A2 = 0.0f;
  std::array<float, Nl_max> p1{};
  std::array<float, Nl_max> p2{};
};

}  // namespace korvendal
