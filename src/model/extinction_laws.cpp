/*
 * Computes A(lambda)/A(V) for three families of extinction law, each starting from x =
 * 10000/lambda. The Milky Way law picks one polynomial range and combines its two terms with R_V,
 * the starburst law evaluates one of two formulas, and the tabulated law looks up a column by code
 * and interpolates in it. The functions share only constant tables, so calls are independent and
 * may come in any order.
 */
#include "model/extinction_laws.h"

#include <cmath>
#include <iostream>

#include "core/console.h"
#include "core/errors.h"
#include "textio/free_format.h"

namespace korvendal {

namespace {

// a(x) and b(x) of one range of the Milky Way curve.
struct CardelliTerms {
  float a;
  float b;
};

CardelliTerms cardelli_far_ultraviolet(float x) {
  const float z = x - 8.0f;
  const float z2 = z * z;
  const float z3 = z2 * z;
  return {-1.073f - 0.628f * z + 0.137f * z2 - 0.070f * z3,
          13.670f + 4.257f * z - 0.420f * z2 + 0.374f * z3};
}

CardelliTerms cardelli_ultraviolet(float x) {
  float Fa = 0.0f;
  float Fb = 0.0f;
  // Below 5.9 both corrections stay 0. Above it they begin with a squared term, so neither the
  // curve nor its slope jumps there.
  if (x >= 5.9f) {
    const float w = x - 5.9f;
    const float w2 = w * w;
    const float w3 = w2 * w;
    Fa = -0.04473f * w2 - 0.009779f * w3;
    Fb = 0.2130f * w2 + 0.1207f * w3;
  }
  // The constants added to the squares below keep both denominators positive, even at x = 4.67 or
  // 4.62.
  const float da = x - 4.67f;
  const float db = x - 4.62f;
  return {1.752f - 0.316f * x - 0.104f / (da * da + 0.341f) + Fa,
          -3.090f + 1.825f * x + 1.206f / (db * db + 0.263f) + Fb};
}

CardelliTerms cardelli_optical(float x) {
  // At x = 1.82, y is 0, giving a = 1 and b = 0, so the law is 1 there whatever R_V is.
  const float y = x - 1.82f;
  const float y2 = y * y;
  const float y3 = y2 * y;
  const float y4 = y3 * y;
  const float y5 = y4 * y;
  const float y6 = y5 * y;
  const float y7 = y6 * y;
  return {1.0f + 0.17699f * y - 0.50447f * y2 - 0.02427f * y3 + 0.72085f * y4 + 0.01979f * y5 -
              0.77530f * y6 + 0.32999f * y7,
          1.41338f * y + 2.28305f * y2 + 1.07233f * y3 - 5.38434f * y4 - 0.62251f * y5 +
              5.30260f * y6 - 2.09002f * y7};
}

CardelliTerms cardelli_infrared(float x) {
  const float x161 = std::pow(x, 1.61f);
  return {0.574f * x161, -0.527f * x161};
}

constexpr int kGordonRows = 29;

// Must stay strictly ascending and aligned row by row with the q tables: the interval search and
// the division by row spacing rely on it.
constexpr float x_gordon[kGordonRows] = {
    0.455f, 0.606f, 0.800f, 1.235f, 1.538f, 1.818f, 2.273f, 2.703f, 3.375f, 3.625f,
    3.875f, 4.125f, 4.375f, 4.625f, 4.875f, 5.125f, 5.375f, 5.625f, 5.875f, 6.125f,
    6.375f, 6.625f, 6.875f, 7.125f, 7.375f, 7.625f, 7.875f, 8.125f, 8.375f};

constexpr float q_smcbar[kGordonRows] = {
    0.016f, 0.169f, 0.131f, 0.567f, 0.801f, 1.000f, 1.374f, 1.672f, 2.000f, 2.220f,
    2.428f, 2.661f, 2.947f, 3.161f, 3.293f, 3.489f, 3.637f, 3.866f, 4.013f, 4.243f,
    4.472f, 4.776f, 5.000f, 5.272f, 5.575f, 5.795f, 6.074f, 6.297f, 6.436f};

constexpr float q_lmc2[kGordonRows] = {
    0.101f, 0.097f, 0.299f, 0.5004f, 0.760f, 1.000f, 1.349f, 1.665f, 1.899f, 2.067f,
    2.249f, 2.447f, 2.777f, 2.922f, 2.921f, 2.812f, 2.805f, 2.863f, 2.932f, 3.060f,
    3.110f, 3.299f, 3.408f, 3.515f, 3.670f, 3.862f, 3.937f, 4.055f, 3.969f};

constexpr float q_lmcave[kGordonRows] = {
    0.030f, 0.186f, 0.257f, 0.4705f, 0.7457f, 1.000f, 1.293f, 1.518f, 1.786f, 1.969f,
    2.149f, 2.391f, 2.771f, 2.967f, 2.846f, 2.646f, 2.565f, 2.566f, 2.598f, 2.607f,
    2.668f, 2.787f, 2.874f, 2.983f, 3.118f, 3.231f, 3.374f, 3.366f, 3.467f};

// Matches the code exactly, including case; null marks an unknown one, which the caller must test.
const float* gordon_column(const std::string& code) {
  if (code == "GD1") return q_smcbar;
  if (code == "GD2") return q_lmc2;
  if (code == "GD3") return q_lmcave;
  return nullptr;
}

}  // namespace

float cardelli_redlaw(float lambda, float R_V) {
  const float x = 10000.0f / lambda;
  CardelliTerms t;
  // A boundary belongs to the first range that contains it.
  if (x >= 8.0f && x <= 10.0f) {
    t = cardelli_far_ultraviolet(x);
  } else if (x >= 3.3f && x <= 8.0f) {
    t = cardelli_ultraviolet(x);
  } else if (x >= 1.1f && x <= 3.3f) {
    t = cardelli_optical(x);
  } else if (x >= 0.3f && x <= 1.1f) {
    t = cardelli_infrared(x);
  } else {
    return 0.0f;
  }
  // R_V must not be 0; it scales only the b term.
  return t.a + t.b / R_V;
}

float calzetti_redlaw(float lambda) {
  const float x = 10000.0f / lambda;
  if (lambda >= 1200.0f && lambda <= 6300.0f) {
    const float x2 = x * x;
    const float x3 = x2 * x;
    return 1.0f + 0.65654314f * (-2.156f + 1.509f * x - 0.198f * x2 + 0.011f * x3);
  }
  // Exactly 6300 belongs to the branch above. At 10000, x = 1 and the result is about 0.464.
  if (lambda > 6300.0f && lambda <= 22000.0f) {
    return 1.0f + 0.65654314f * (1.04f * x - 1.857f);
  }
  return 0.0f;
}

float gordontab4_redlaw(float lambda, const std::string& code) {
  const float* q = gordon_column(code);
  // Checked before the wavelength, so a bad code throws even where the curve would give 0.
  if (q == nullptr) {
    write_free(console(), "OOPS! Bad red_law_option = ", code);
    throw FatalStop("unknown extinction law code " + code);
  }
  const float x = 10000.0f / lambda;
  for (int j = 0; j + 1 < kGordonRows; ++j) {
    if (x_gordon[j] <= x && x <= x_gordon[j + 1]) {
      // For GD1 at 5000, x = 2 falls between 1.818 and 2.273: 1.000 + 0.374 * 0.182 / 0.455 =
      // 1.1496.
      return q[j] + (q[j + 1] - q[j]) * (x - x_gordon[j]) / (x_gordon[j + 1] - x_gordon[j]);
    }
  }
  return 0.0f;
}

}  // namespace korvendal
