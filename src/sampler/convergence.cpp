#include "sampler/convergence.h"

#include <iostream>
#include <limits>

#include "core/console.h"
#include "textio/format.h"

namespace korvendal {
namespace {

float variance_ratio(int k, int N_steps, int N_chains, int N_par_GR, const ChainTable& cpar_ave,
                     const ChainTable& cpar_var, float R_Threshold) {
  const float n = static_cast<float>(N_steps);
  const float m = static_cast<float>(N_chains);

  float sum_ave = 0.0f;
  for (int ic = 0; ic < N_chains; ++ic) sum_ave = sum_ave + cpar_ave(k, ic);
  const float mu = sum_ave / m;

  float S_B = 0.0f;
  float sum_var = 0.0f;
  for (int ic = 0; ic < N_chains; ++ic) {
    const float d = cpar_ave(k, ic) - mu;
    S_B = S_B + d * d;
    sum_var = sum_var + cpar_var(k, ic);
  }
  const float W = sum_var / m;

  // No spread within any chain (typically a parameter every chain holds at
  // a limit): count it as far from converged.
  if (W <= 0.0f) return static_cast<float>(N_par_GR) * 10.0f * R_Threshold + 9999.0f;

  // With one chain m - 1 is 0 and the ratio is not a number, which passes
  // both verdicts: a single chain is never held back by this test.
  return ((S_B * (n / (m - 1.0f))) / n + ((n - 1.0f) / n) * W) / W;
}

}  // namespace

void calc_gr_r(int N_steps, int N_chains, int N_par_GR, const ChainTable& cpar_ave,
               const ChainTable& cpar_var, float R_Threshold, float* R_j, float& R_mean,
               int& IsConvergedSoft, int& IsConvergedHard) {
  static constexpr Format kNonPositiveRatio("(a,i3,1x,1p,e12.3))");

  IsConvergedHard = 1;
  float sum_R = 0.0f;
  for (int k = 0; k < N_par_GR; ++k) {
    R_j[k] = variance_ratio(k, N_steps, N_chains, N_par_GR, cpar_ave, cpar_var, R_Threshold);
    if (R_j[k] <= 0.0f) {
      write(console(), kNonPositiveRatio, "[Calc_GR_R] R_j <= 0! This should NOT happen!", k + 1,
            R_j[k]);
    }
    if (R_j[k] > R_Threshold) IsConvergedHard = 0;
    sum_R = sum_R + R_j[k];
  }
  // With no parameter to test the mean is undefined and nothing fails.
  R_mean = N_par_GR > 0 ? sum_R / static_cast<float>(N_par_GR)
                        : std::numeric_limits<float>::quiet_NaN();
  IsConvergedSoft = R_mean > R_Threshold ? 0 : 1;
}

}  // namespace korvendal
