#include "results/masses.h"

#include <cmath>

namespace korvendal {
namespace {

struct ElementMass {
  float flux;     // dereddened flux at l_norm, input units
  float initial;  // initial mass
  float current;  // mass still in stars
};

// red_term is 0 at l_norm, so q_norm alone gives the attenuation there.
ElementMass element_mass(int j, int N, const float* x, const float* AV_base, float q_norm, float fobs_norm,
                         const float* LtoM_base, int i_FitPowerLaw, const float* Mstars) {
  ElementMass m;
  m.flux = std::pow(10.0f, 0.4f * AV_base[j] * q_norm) * (fobs_norm * x[j]);
  if (i_FitPowerLaw == 1 && j == N - 1) {
    m.initial = 0.0f;
    m.current = 0.0f;
  } else {
    m.initial = m.flux / LtoM_base[j];
    m.current = m.initial * Mstars[j];
  }
  return m;
}

}  // namespace

void convertlight2mass(int N, const float* x, const float* AV_base, float q_norm, float fobs_norm,
                       const float* LtoM_base, int i_FitPowerLaw, const float* Mstars, float& Flux_tot,
                       float& Mini_tot, float& Mcor_tot, float* Mini_j, float* Mcor_j) {
  Flux_tot = 0.0f;
  Mini_tot = 0.0f;
  Mcor_tot = 0.0f;
  if (N <= 0) return;
  for (int j = 0; j < N; ++j) {
    const ElementMass m = element_mass(j, N, x, AV_base, q_norm, fobs_norm, LtoM_base, i_FitPowerLaw, Mstars);
    Flux_tot += m.flux;
    Mini_tot += m.initial;
    Mcor_tot += m.current;
  }
  // Recomputed rather than stored: the caller's arrays are the only storage.
  for (int j = 0; j < N; ++j) {
    const ElementMass m = element_mass(j, N, x, AV_base, q_norm, fobs_norm, LtoM_base, i_FitPowerLaw, Mstars);
    Mini_j[j] = m.initial / Mini_tot;
    Mcor_j[j] = m.current / Mcor_tot;
  }
}

}  // namespace korvendal
