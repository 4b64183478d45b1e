// Single-element fits: every base element fitted to the observed spectrum
// on its own, with one scale and one extinction, at the final kinematics.
#pragma once

#include <array>

#include "model/fit_state.h"

namespace korvendal {

// Chi-square of the element spectrum held in ssp_chi2_stuff.f_SSP, dimmed
// by AV and scaled by its least-squares factor, which is left in
// ssp_chi2_stuff.SSP_x. Reads f_SSP without changing it. No pixel at all:
// SSP_x is NaN and the result 0.
float f_ssp_chi2_av(FitState& st, float AV);

// One value per base element, element j at index j-1.
struct SspStatistics {
  std::array<float, Nb_max> SSP_chi2{};  // chi-square of the element's best fit
  std::array<float, Nb_max> SSP_adev{};  // mean absolute relative deviation of that fit, percent
  std::array<float, Nb_max> SSP_AV{};    // its extinction, within [AV_low, AV_upp]
  std::array<float, Nb_max> SSP_x{};     // its scale (a light fraction)
};

// Fits each of the first N_base elements of f_base on its own. In a
// fixed-kinematics fit f_base already holds the broadened spectra; otherwise
// each is broadened here to v0_min, vd_min. Uses ssp_chi2_stuff as its
// working record.
void calc_ssp_statistics(FitState& st, int N_base, float v0_min, float vd_min, float AV_low, float AV_upp,
                         SspStatistics& stats);

}  // namespace korvendal
