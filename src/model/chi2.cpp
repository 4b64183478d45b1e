/*
 * Measures how far a synthesised spectrum lies from the observed one, pixel by pixel over the
 * Nl_obs points of the fit grid. The chi-square entry points first have the model written into a
 * scratch buffer held in st and then sum over it, so a later call reuses and overwrites that
 * buffer.
 */
#include "model/chi2.h"

#include <cmath>

#include "model/synthesis.h"

namespace korvendal {
namespace {

float chi2_against_obs(const FitState& st, const float* f_syn) {
  float chi2 = 0.0f;
  for (int i = 0; i < st.obs.Nl_obs; ++i) {
    const float d = f_syn[i] - st.obs.f_obs[i];
    const float w = st.obs.wei_obs[i];
    // The weight enters squared, so a pixel of weight 0 adds nothing; d = 2 with w = 0.5 adds 2 *
    // 1 * 0.5 = 1. Regrouping the product can change the float rounding.
    chi2 = chi2 + d * (d * w) * w;
  }
  return chi2;
}

}  // namespace

float slowf_chi2(FitState& st, const float* x, const float* AV_base) {
  float* f_syn = st.model_scratch.f_syn_slow.data();
  calc_fsyn(st, x, AV_base, f_syn);
  return chi2_against_obs(st, f_syn);
}

float fk_chi2(FitState& st, const float* x, const float* AV_base, float v0, float vd) {
  float* f_syn = st.model_scratch.f_syn_fk.data();
  kcalc_fsyn(st, st.obs.Nl_obs, x, AV_base, v0, vd, f_syn);
  return chi2_against_obs(st, f_syn);
}

float fpar_slowchi2(FitState& st, int N_par, const float* par) {
  ModelScratch& scratch = st.model_scratch;
  // Has to come first: slowf_chi2 reads its inputs from these two scratch arrays.
  par_to_model_inputs(st, N_par, par, scratch.x_par.data(), scratch.AV_base_par.data());
  return slowf_chi2(st, scratch.x_par.data(), scratch.AV_base_par.data());
}

float f_adev(const FitState& st, const float* f_syn) {
  float s = 0.0f;
  int n = 0;
  for (int i = 0; i < st.obs.Nl_obs; ++i) {
    // Other pixels enter neither the sum nor n, so they do not dilute the mean.
    if (st.obs.wei_obs[i] > 0.0f) {
      s = s + std::fabs((st.obs.f_obs[i] - f_syn[i]) / st.obs.f_obs[i]);
      ++n;
    }
  }
  return s * 100.0f / static_cast<float>(n);
}

}  // namespace korvendal
