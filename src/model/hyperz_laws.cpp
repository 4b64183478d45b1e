#include "model/hyperz_laws.h"

#include <cmath>
#include <iostream>

#include "core/console.h"
#include "textio/free_format.h"

namespace korvendal {

namespace {

// Linear interpolation over a table of n points (L ascending, S already in
// magnitudes). Every interval that holds lambda is taken in turn, so at a
// shared end point the later interval gives the value. A wavelength that no
// interval holds leaves A at 0.
float interpolate_table(const float* L, const float* S, int n, float lambda) {
  float A = 0.0f;
  for (int k = 0; k + 1 < n; ++k) {
    if (L[k] <= lambda && lambda <= L[k + 1]) {
      A = S[k] + (S[k + 1] - S[k]) * (lambda - L[k]) / (L[k + 1] - L[k]);
    }
  }
  return A;
}

// Milky Way table; its rows from 3650 Angstrom on close laws 2 and 3.
constexpr int kMilkyWayPoints = 20;
constexpr float L_milkyway[kMilkyWayPoints] = {
    1000.0f, 1110.0f, 1250.0f, 1430.0f, 1670.0f, 2000.0f, 2220.0f, 2500.0f, 2850.0f, 3330.0f,
    3650.0f, 4000.0f, 4400.0f, 5000.0f, 5530.0f, 6700.0f, 9000.0f, 10000.0f, 20000.0f, 100000.0f};
constexpr float K_milkyway[kMilkyWayPoints] = {
    4.2f, 3.7f, 3.3f, 3.0f, 2.7f, 2.8f, 2.9f, 2.3f, 1.97f, 1.69f,
    1.58f, 1.45f, 1.32f, 1.13f, 1.00f, 0.74f, 0.46f, 0.38f, 0.11f, 0.0f};
constexpr int kMilkyWayRedStart = 10;  // the row at 3650 Angstrom

// The LMC table: one point at 3330 Angstrom, then the Milky Way rows from 3650 on.
constexpr int kLmcPoints = 11;
constexpr float L_lmc[kLmcPoints] = {3330.0f,  3650.0f, 4000.0f, 4400.0f,  5000.0f,  5530.0f,
                                     6700.0f,  9000.0f, 10000.0f, 20000.0f, 100000.0f};
constexpr float K_lmc[kLmcPoints] = {1.682f, 1.58f, 1.45f, 1.32f, 1.13f, 1.00f,
                                     0.74f,  0.46f, 0.38f, 0.11f, 0.0f};

constexpr int kSmcPoints = 30;
constexpr float L_smc[kSmcPoints] = {
    1275.0f, 1330.0f, 1385.0f, 1435.0f, 1490.0f, 1545.0f, 1595.0f, 1647.0f, 1700.0f, 1755.0f,
    1810.0f, 1860.0f, 1910.0f, 2000.0f, 2115.0f, 2220.0f, 2335.0f, 2445.0f, 2550.0f, 2665.0f,
    2778.0f, 2890.0f, 2995.0f, 3105.0f, 3704.0f, 4255.0f, 5291.0f, 12500.0f, 16500.0f, 22000.0f};
constexpr float K_smc[kSmcPoints] = {
    13.54f, 12.52f, 11.51f, 10.80f, 9.84f, 9.28f, 9.06f, 8.49f, 8.01f, 7.71f,
    7.17f,  6.90f,  6.76f,  6.38f,  5.85f, 5.30f, 4.53f, 4.24f, 3.91f, 3.49f,
    3.15f,  3.00f,  2.65f,  2.29f,  1.81f, 1.00f, 0.0f,  -2.02f, -2.36f, -2.47f};

// Ultraviolet curve parameters of laws 2 and 3.
struct UltravioletCurve {
  float x0, gamma, c1, c2, c3, c4;
  float lambda_upp;  // red end of the ultraviolet range
};
constexpr UltravioletCurve kMilkyWayUv = {4.595f, 1.051f, -0.38f, 0.74f, 3.96f, 0.26f, 3650.0f};
constexpr UltravioletCurve kLmcUv = {4.608f, 0.994f, -0.69f, 0.89f, 2.55f, 0.5f, 3330.0f};

float curve_E(const UltravioletCurve& c, float lambda) {
  float E;
  red(lambda, c.x0, c.gamma, c.c1, c.c2, c.c3, c.c4, E);
  return E;
}

// Table S = AV * K past the end of the ultraviolet range, falling linearly
// from its second-to-last point beyond 20000 Angstrom.
float scaled_table_attenuation(const float* L, const float* K, int n, float AV, float lambda) {
  float S[kMilkyWayPoints];
  for (int k = 0; k < n; ++k) S[k] = AV * K[k];
  if (lambda >= 20000.0f) {
    return S[n - 2] + (S[n - 2] - S[n - 1]) / 80000.0f * (20000.0f - lambda);
  }
  return interpolate_table(L, S, n, lambda);
}

float milkyway_table_attenuation(float lambda, float AV) {
  float S[kMilkyWayPoints];
  for (int k = 0; k < kMilkyWayPoints; ++k) S[k] = AV * K_milkyway[k];
  if (lambda <= 1000.0f) {
    return S[0] + (S[0] - S[1]) / 110.0f * (1000.0f - lambda);
  }
  if (lambda >= 20000.0f) {
    return S[18] + (S[18] - S[19]) / 80000.0f * (20000.0f - lambda);
  }
  return interpolate_table(L_milkyway, S, kMilkyWayPoints, lambda);
}

// Laws 2 and 3: the ultraviolet curve, extrapolated linearly from 1100 and
// 1200 Angstrom to the blue, and a table to the red.
float ultraviolet_law_attenuation(const UltravioletCurve& c, const float* L, const float* K, int n,
                                  float lambda, float AV) {
  if (lambda < 1200.0f) {
    const float E1100 = curve_E(c, 1100.0f);
    const float E1200 = curve_E(c, 1200.0f);
    const float E = E1100 + (lambda - 1100.0f) * (E1200 - E1100) / 100.0f;
    return (E / 3.1f + 1.0f) * AV;
  }
  if (lambda <= c.lambda_upp) {
    return (curve_E(c, lambda) / 3.1f + 1.0f) * AV;
  }
  return scaled_table_attenuation(L, K, n, AV, lambda);
}

float smc_attenuation(float lambda, float AV) {
  float S[kSmcPoints];
  for (int k = 0; k < kSmcPoints; ++k) S[k] = (K_smc[k] / 2.72f + 1.0f) * AV;
  if (lambda <= 1275.0f) {
    return S[0] + (S[0] - S[1]) / 55.0f * (1275.0f - lambda);
  }
  if (lambda >= 22000.0f) {
    return S[28] + (S[28] - S[29]) / 5500.0f * (16500.0f - lambda);
  }
  return interpolate_table(L_smc, S, kSmcPoints, lambda);
}

float starburst_attenuation(float lambda, float AV) {
  const float u = 0.0001f * lambda;
  const float v = 1.0f / u;
  float k;
  if (u >= 0.63f && u <= 2.2f) {
    k = 2.659f * (1.04f * v - 1.857f) + 4.05f;
  } else if (u >= 0.12f && u < 0.63f) {
    const float v2 = v * v;
    const float v3 = v2 * v;
    k = 2.659f * (-2.156f + 1.509f * v - 0.198f * v2 + 0.011f * v3) + 4.05f;
  } else if (u < 0.12f) {
    k = 13.258138f - 0.011387643f * (lambda - 1100.0f);
  } else {
    k = 0.37495875f - 0.000057399273f * (lambda - 21900.0f);
  }
  return k * AV / 4.05f;
}

float attenuation(int law, float lambda, float AV) {
  switch (law) {
    case 1:
      return milkyway_table_attenuation(lambda, AV);
    case 2:
      return ultraviolet_law_attenuation(kMilkyWayUv, L_milkyway + kMilkyWayRedStart,
                                         K_milkyway + kMilkyWayRedStart,
                                         kMilkyWayPoints - kMilkyWayRedStart, lambda, AV);
    case 3:
      return ultraviolet_law_attenuation(kLmcUv, L_lmc, K_lmc, kLmcPoints, lambda, AV);
    case 4:
      return smc_attenuation(lambda, AV);
    default:
      return starburst_attenuation(lambda, AV);
  }
}

}  // namespace

void red(float lambda, float x0, float gamma, float c1, float c2, float c3, float c4, float& E) {
  const float x = 1.0f / (0.0001f * lambda);
  const float D = x - x0 * x0 / x;
  float far_uv = 0.0f;
  if (x >= 5.9f) {
    const float w = x - 5.9f;
    const float w2 = w * w;
    const float w3 = w2 * w;
    far_uv = c4 * (0.539f * w2 + 0.0564f * w3);
  }
  E = c1 + c2 * x + c3 / (gamma * gamma + D * D) + far_uv;
}

void hyperz_red_spec(const float* lambda, const float* f_in, float AV, float* f_out, int mode, int N,
                     int law) {
  if (law < 1 || law > 5) {
    write_free(console(), " No reddening law is given.....");
    return;
  }
  if (mode != 1 && mode != 2) return;
  const float sign = (mode == 1) ? -0.4f : 0.4f;
  for (int i = 0; i < N; ++i) {
    float A = attenuation(law, lambda[i], AV);
    if (A < 0.0f) A = 0.0f;
    f_out[i] = f_in[i] * std::pow(10.0f, sign * A);
  }
}

float hyperz_redlaw(float lambda, int law) {
  const float unit_flux = 1.0f;
  // A law outside 1..5 leaves the flux unattenuated, so q = 0.
  float f_out = 1.0f;
  hyperz_red_spec(&lambda, &unit_flux, 1.0f, &f_out, 1, 1, law);
  return -2.5f * std::log10(f_out);
}

}  // namespace korvendal
