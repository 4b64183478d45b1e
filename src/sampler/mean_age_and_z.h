// Light-weighted mean ages and metallicities of a population vector.
#pragma once

#include "model/fit_state.h"

namespace korvendal {

// Light-weighted mean and spread of log10(1 + age) and of Z.
void calc_mean_age_and_z(const FitState& st, int N_base, const float* x, float& logt_mean,
                         float& logt_sig, float& Z_mean, float& Z_sig);

}  // namespace korvendal
