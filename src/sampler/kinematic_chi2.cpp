#include "sampler/kinematic_chi2.h"

#include "model/broadening.h"
#include "model/fit_state.h"
#include "sampler/line_search.h"
#include "sampler/sampler_scratch.h"

namespace korvendal {
namespace {

// Plain chi-square (no scale factor) of the fixed unbroadened model
// broadened to (v0, vd), on the fit grid.
float broadened_model_chi2(FitState& st, float v0, float vd) {
  const GoldensearchAuxRecord& g = st.goldensearch_aux;
  const ObsRecord& obs = st.obs;
  float* f = st.sampler_scratch->f_kinematic_trial.data();
  gausssmooth(st, g.Nl_golden, g.l_golden.data(), g.f_golden.data(), v0, vd, st.n_gauss,
              obs.Nl_obs, obs.l_obs.data(), f);
  float chi2 = 0.0f;
  for (int i = 0; i < obs.Nl_obs; ++i) {
    // Masked pixels contribute nothing, even where their flux is not a number.
    if (obs.wei_obs[i] == 0.0f) continue;
    const float r = (f[i] - obs.f_obs[i]) * obs.wei_obs[i];
    chi2 = chi2 + r * r;
  }
  return chi2;
}

}  // namespace

float fun_v0_chi2(FitState& st, float v0) {
  return broadened_model_chi2(st, v0, st.goldensearch_aux.vd_golden);
}

float fun_vd_chi2(FitState& st, float vd) {
  return broadened_model_chi2(st, st.goldensearch_aux.v0_golden, vd);
}

}  // namespace korvendal
