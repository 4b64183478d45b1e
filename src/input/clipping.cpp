#include "input/clipping.h"

#include <cmath>
#include <iostream>

#include "core/avevar.h"
#include "core/console.h"
#include "input/prepared_input.h"
#include "textio/format.h"
#include "textio/text.h"

namespace korvendal {

namespace {

void clip_pixel(FitState& st, int i, float* f_mask, int& Nl_eff, int& Ntot_cliped) {
  st.obs.wei_obs[i] = 0.0f;
  f_mask[i] = -1.0f;
  ++Ntot_cliped;
  --Nl_eff;
}

// The residual of pixel i as the method measures it: weighted (as it enters
// the chi-square) or plain.
float residual(const FitState& st, const float* f_syn, int i, bool weighted) {
  const float d = f_syn[i] - st.obs.f_obs[i];
  return weighted ? d * st.obs.wei_obs[i] : d;
}

void clip_beyond(FitState& st, const float* f_syn, bool weighted, float limit, float* f_mask,
                 int& Nl_eff, int& Ntot_cliped) {
  Ntot_cliped = 0;
  for (int i = 0; i < st.obs.Nl_obs; ++i) {
    if (st.obs.wei_obs[i] > 0.0f && std::fabs(residual(st, f_syn, i, weighted)) > limit) {
      clip_pixel(st, i, f_mask, Nl_eff, Ntot_cliped);
    }
  }
}

// The threshold is in units of the scatter of the residuals over the
// weighted pixels. With fewer than two such pixels the scatter is
// undefined and nothing is clipped.
void clip_beyond_scatter(FitState& st, const float* f_syn, bool weighted, float sig_clip_threshold,
                         float* f_mask, int& Nl_eff, int& Ntot_cliped) {
  float* values = st.prepared_input->clip_residuals.data();
  int n = 0;
  for (int i = 0; i < st.obs.Nl_obs; ++i) {
    if (st.obs.wei_obs[i] > 0.0f) values[n++] = residual(st, f_syn, i, weighted);
  }
  Ntot_cliped = 0;
  if (n < 2) return;
  float ave = 0.0f;
  float var = 0.0f;
  avevar(values, n, ave, var);
  const float sigma = std::sqrt(var);
  clip_beyond(st, f_syn, weighted, sigma * sig_clip_threshold, f_mask, Nl_eff, Ntot_cliped);
}

}  // namespace

void clip_spectrum(FitState& st, std::string& clip_method_option, const float* f_syn,
                   float sig_clip_threshold, float* f_mask, int NOl_eff, int& Nl_eff, int& Ntot_cliped,
                   int& i_Clip_Bug_FLAG) {
  static constexpr Format kBadMethod("(a,a)");
  static constexpr Format kAssuming("(a)");
  static constexpr Format kTooFew("(a,a,i5)");
  static constexpr Format kManyClipped("(a,a,i5,3x,i5)");

  const int Nl_obs = st.obs.Nl_obs;
  float* wei_saved = st.prepared_input->wei_obs_saved.data();
  for (int i = 0; i < Nl_obs; ++i) wei_saved[i] = st.obs.wei_obs[i];

  const std::string method = fixed_text(clip_method_option, 6);
  if (method == "NSIGMA") {
    clip_beyond(st, f_syn, /*weighted=*/true, sig_clip_threshold, f_mask, Nl_eff, Ntot_cliped);
  } else if (method == "RELRES") {
    clip_beyond_scatter(st, f_syn, /*weighted=*/true, sig_clip_threshold, f_mask, Nl_eff, Ntot_cliped);
  } else if (method == "ABSRES") {
    clip_beyond_scatter(st, f_syn, /*weighted=*/false, sig_clip_threshold, f_mask, Nl_eff, Ntot_cliped);
  } else if (method != "NOCLIP") {
    write(console(), kBadMethod, "[Clip_Spectrum] Bad clip_method_option: ", method);
    write(console(), kAssuming, "[Clip_Spectrum] Assuming method = NOCLIP");
    clip_method_option = "NOCLIP";
  }

  if (Nl_eff <= 49) {
    // Too little would be left to fit: keep the weights the fit had. The
    // mask marks stay, so the result file still shows what was flagged.
    write(console(), kTooFew, "[Clip_Spectrum] Too few points to model!", " clipping aborted ", Nl_eff);
    for (int i = 0; i < Nl_obs; ++i) st.obs.wei_obs[i] = wei_saved[i];
    Nl_eff = NOl_eff;
    Ntot_cliped = 0;
    i_Clip_Bug_FLAG = 1;
  }

  if (static_cast<float>(Ntot_cliped) > 0.2f * static_cast<float>(NOl_eff)) {
    write(console(), kManyClipped, "[Clip_Spectrum] WARNING ! > 20% of original data",
          " are being clipped-out... ", Ntot_cliped, NOl_eff);
  }
}

}  // namespace korvendal
