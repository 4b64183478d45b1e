#include "results/ssp_fits.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "model/broadening.h"
#include "model/chi2.h"
#include "results/results_scratch.h"
#include "sampler/line_search.h"

namespace korvendal {

float f_ssp_chi2_av(FitState& st, float AV) {
  const ObsRecord& obs = st.obs;
  const float* red_term = st.red_factor.red_term.data();
  SspChi2StuffRecord& ssp = st.ssp_chi2_stuff;
  if (obs.Nl_obs <= 0) {
    ssp.SSP_x = std::numeric_limits<float>::quiet_NaN();
    return 0.0f;
  }
  // The factor is needed by both passes; it is formed once.
  float* extinction = st.results_scratch->ssp_extinction.data();
  float S1 = 0.0f;
  float S2 = 0.0f;
  for (int i = 0; i < obs.Nl_obs; ++i) {
    const float w = obs.wei_obs[i];
    if (!(w > 0.0f)) continue;
    extinction[i] = std::pow(10.0f, AV * red_term[i]);
    const float m = extinction[i] * ssp.f_SSP[i];
    const float wwm = w * w * m;
    S1 += wwm * obs.f_obs[i];
    S2 += wwm * m;
  }
  ssp.SSP_x = S1 / S2;
  float chi2 = 0.0f;
  for (int i = 0; i < obs.Nl_obs; ++i) {
    const float w = obs.wei_obs[i];
    if (!(w > 0.0f)) continue;
    const float model = (extinction[i] * ssp.SSP_x) * ssp.f_SSP[i];
    const float r = (obs.f_obs[i] - model) * w;
    chi2 += r * r;
  }
  return chi2;
}

namespace {

// Elements first to first + count - 1 at the final kinematics, into the
// columns of ssp_broadened (an FXK fit's f_base is broadened already).
void broaden_elements(FitState& st, int first, int count, float v0, float vd) {
  if (st.IsThisAnFXKFit == 1) return;
  const int Nl = st.obs.Nl_obs;
  const float* l_obs = st.obs.l_obs.data();
  gausssmooth_many(st, Nl, l_obs, count, from_base_table(st.base.f_base.data() + first), v0, vd, st.n_gauss, Nl,
                   l_obs, into_columns(st.results_scratch->ssp_broadened.data(), Nl_max));
}

// Element j (of the block from `first` on) at the final kinematics, into
// f_SSP.
void load_element_spectrum(FitState& st, int j, int first) {
  const int Nl = st.obs.Nl_obs;
  float* f_SSP = st.ssp_chi2_stuff.f_SSP.data();
  if (st.IsThisAnFXKFit == 1) {
    for (int i = 0; i < Nl; ++i) f_SSP[i] = st.base.f_base[base_index(j, i)];
    return;
  }
  const float* column = st.results_scratch->ssp_broadened.data() + static_cast<std::ptrdiff_t>(j - first) * Nl_max;
  std::copy(column, column + Nl, f_SSP);
}

bool has_weighted_pixel(const FitState& st) {
  for (int i = 0; i < st.obs.Nl_obs; ++i)
    if (st.obs.wei_obs[i] > 0.0f) return true;
  return false;
}

float best_av(FitState& st, float AV_low, float AV_upp) {
  float AV = AV_low;
  // Equal limits leave nothing to search, and the bracketing could not leave
  // two equal starting points. Without a weighted pixel the chi-square is 0
  // everywhere and the bracketing would never end.
  if (AV_low != AV_upp && has_weighted_pixel(st)) {
    float ax = AV_low, bx = AV_upp, cx = 0.0f, fa = 0.0f, fb = 0.0f, fc = 0.0f;
    mnbrak(st, ax, bx, cx, fa, fb, fc, f_ssp_chi2_av);
    golden(st, ax, bx, cx, f_ssp_chi2_av, 0.001f, AV);
  }
  if (AV_low > AV) AV = AV_low;
  if (AV_upp < AV) AV = AV_upp;
  return AV;
}

}  // namespace

void calc_ssp_statistics(FitState& st, int N_base, float v0_min, float vd_min, float AV_low, float AV_upp,
                         SspStatistics& stats) {
  const int Nl = st.obs.Nl_obs;
  const float* red_term = st.red_factor.red_term.data();
  float* f_SSP = st.ssp_chi2_stuff.f_SSP.data();
  // The elements are broadened a block at a time, then fitted one by one.
  int first = 0;
  for (int j = 0; j < N_base; ++j) {
    if (j == first + kBroadeningBlock || j == 0) {
      first = j;
      broaden_elements(st, first, std::min(kBroadeningBlock, N_base - first), v0_min, vd_min);
    }
    load_element_spectrum(st, j, first);
    const float AV = best_av(st, AV_low, AV_upp);
    stats.SSP_AV[j] = AV;
    stats.SSP_chi2[j] = f_ssp_chi2_av(st, AV);
    const float x = st.ssp_chi2_stuff.SSP_x;
    stats.SSP_x[j] = x;
    for (int i = 0; i < Nl; ++i) f_SSP[i] = std::pow(10.0f, AV * red_term[i]) * x * f_SSP[i];
    stats.SSP_adev[j] = f_adev(st, f_SSP);
  }
}

}  // namespace korvendal
