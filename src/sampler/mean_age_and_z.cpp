/*
 * One pass gathers the weight sum and the weighted first and second moments of two quantities, so
 * the weights need not be normalised beforehand, but their sum must not be zero.
 */
#include "sampler/mean_age_and_z.h"

#include <cmath>

#include "model/fit_state.h"

namespace korvendal {

void calc_mean_age_and_z(const FitState& st, int N_base, const float* x, float& logt_mean,
                         float& logt_sig, float& Z_mean, float& Z_sig) {
  const AgeAndMetRecord& am = st.age_and_met;
  float S = 0.0f, S1 = 0.0f, S2 = 0.0f, T1 = 0.0f, T2 = 0.0f;
  for (int j = 0; j < N_base; ++j) {
    const float w = x[j];
    const float lt = std::log10(1.0f + am.age_base[j]);
    const float Z = am.Z_base[j];
    S = S + w;
    S1 = S1 + w * lt;
    S2 = S2 + w * (lt * lt);
    T1 = T1 + w * Z;
    T2 = T2 + w * (Z * Z);
  }
  logt_mean = S1 / S;
  // Rounding can push this difference slightly below zero when the values barely spread; fabs
  // keeps the square root real.
  logt_sig = std::sqrt(std::fabs(S2 / S - logt_mean * logt_mean));
  Z_mean = T1 / S;
  Z_sig = std::sqrt(std::fabs(T2 / S - Z_mean * Z_mean));
}

}  // namespace korvendal
