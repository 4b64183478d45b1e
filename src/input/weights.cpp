/*
 * Turns each pixel's error and mask into a chi-square weight, then checks or caps the weights.
 * compute_chi2_weights goes first: the other two read wei_obs and take a positive value as the
 * mark of a fitted pixel.
 */
#include "input/weights.h"

#include <cmath>

#include "core/selected_avevar.h"
#include "input/prepared_input.h"

namespace korvendal {

void compute_chi2_weights(FitState& st, const InputSettings& s) {
  PreparedInput& in = *st.prepared_input;
  int Nl_eff = 0;
  for (int i = 0; i < in.Nl_syn; ++i) {
    if (in.f_mask[i] <= 0.0f || in.of_obs[i] <= s.fobs_cut || in.oerr_obs[i] <= 0.0f) {
      in.err_obs[i] = -99.0f;
      st.obs.wei_obs[i] = 0.0f;
    } else {
      // An error of 0.2 with a mask of 2 gives err_obs 0.1 and weight 10.
      in.err_obs[i] = in.oerr_obs[i] / in.f_mask[i];
      st.obs.wei_obs[i] = 1.0f / in.err_obs[i];
      ++Nl_eff;
    }
  }
  in.Nl_eff = Nl_eff;
  in.NOl_eff = Nl_eff;
}

int first_weight_without_normal_square(const FitState& st, int& count) {
  int first = -1;
  count = 0;
  for (int i = 0; i < st.prepared_input->Nl_syn; ++i) {
    const float w = st.obs.wei_obs[i];
    // Squared in float: a weight of 1e-20 gives 1e-40, below the normal range.
    if (w > 0.0f && !std::isnormal(w * w)) {
      if (first < 0) first = i;
      ++count;
    }
  }
  return first;
}

void censor_weights(FitState& st, const InputSettings& s) {
  PreparedInput& in = *st.prepared_input;
  in.n_censored_weights = 0;
  in.wei_limit = 0.0f;
  if (!(s.wei_nsig_threshold > 0.0f)) return;
  float* wei = st.obs.wei_obs.data();
  float ave = 0.0f;
  float var = 0.0f;
  selected_avevar(in.Nl_syn, wei, [wei](int i) { return wei[i] > 0.0f; }, ave, var);
  // Formed once, from the uncapped weights; err_obs stays as it was when a weight is capped.
  const float limit = ave + s.wei_nsig_threshold * std::sqrt(var);
  in.wei_limit = limit;
  for (int i = 0; i < in.Nl_syn; ++i) {
    if (wei[i] > limit) {
      wei[i] = limit;
      ++in.n_censored_weights;
    }
  }
}

}  // namespace korvendal
