// The console log of one annealing loop (the "FitScub" block): a column
// header, one line of the best model with up to ten light fractions,
// continuation lines for the further fractions, the total chi-square and,
// on request, the light-weighted age and metallicity and the mass.
#pragma once

#include <ostream>

#include "model/fit_state.h"

namespace korvendal {

struct LoopReport {
  int i_loop = 0;
  float Temp = 0.0f;
  float eps_first = 0.0f;  // step size of the first parameter
  int N_steps_tot = 0;
  float chi2_red = 0.0f;   // chi-square per fitted pixel
  float adev = 0.0f;       // mean relative deviation of the model, percent
  float eff = 0.0f;        // acceptance of this loop's chains
  float v0 = 0.0f, vd = 0.0f;
  float sum = 0.0f;        // 100 x sum of |x_j|
  float AV = 0.0f, YAV = 0.0f;
  const float* x = nullptr;        // N_base light fractions of the best point
  const float* AV_base = nullptr;  // their extinctions
  int Nl_eff = 0;
  int i_LogAgeZMass = 0;
  int bf_flag = 0;
};

void write_loop_log(std::ostream& out, const FitState& st, const LoopReport& r);

// Mass of the best point in the base's reference units: the light fractions
// corrected for extinction at the normalisation wavelength and divided by
// the light-to-mass ratios, without the power-law element when it is fitted.
float loop_mass(const FitState& st, const float* x, const float* AV_base);

}  // namespace korvendal
