// Light fractions to stellar masses.
#pragma once

namespace korvendal {

// From the light fractions x (used with their sign) and the per-element
// extinctions of one solution: the total dereddened flux at the
// normalisation wavelength, the total initial and current stellar mass, and
// each element's share of both. With i_FitPowerLaw = 1 the last element is
// the massless power law: its flux counts, its masses do not. With N <= 0
// the totals are 0 and the fraction arrays are left untouched.
void convertlight2mass(int N, const float* x, const float* AV_base, float q_norm, float fobs_norm,
                       const float* LtoM_base, int i_FitPowerLaw, const float* Mstars, float& Flux_tot,
                       float& Mini_tot, float& Mcor_tot, float* Mini_j, float* Mcor_j);

}  // namespace korvendal
