#include "input/spectral_input.h"

#include <algorithm>
#include <string>

#include "input/abort_file.h"
#include "input/base_library.h"
#include "input/masks.h"
#include "input/normalisation.h"
#include "input/observed_spectrum.h"
#include "input/prepared_input.h"
#include "input/signal_to_noise.h"
#include "input/weights.h"
#include "model/extinction.h"
#include "textio/format.h"
#include "textio/text.h"

namespace korvendal {
namespace {

// Every galaxy is fitted with the extinction laws at this ratio of total to
// selective extinction.
constexpr float kR_V = 3.1f;

}  // namespace

void reset_input_tables(FitState& st) {
  PreparedInput& in = *st.prepared_input;
  in.Nl_obs_file = 0;
  in.Nl_syn = 0;
  in.l_ini_eff = 0.0f;
  in.l_fin_eff = 0.0f;
  for (auto* a : {&in.l_file, &in.f_file, &in.err_file, &in.flag_file, &in.ol_obs, &in.of_obs,
                  &in.oerr_obs, &in.oflag_obs, &in.f_mask, &in.err_obs, &in.ol_base,
                  &in.llow_mask, &in.lupp_mask, &in.mask_weight}) {
    a->fill(0.0f);
  }
  in.Nl_base = 0;
  const std::string none = fixed_text("none", kComponentNameLength);
  for (auto& name : in.component_base) name = none;
  for (auto& path : in.base_path) path.clear();
  in.Mstars.fill(0.0f);
  in.aFe_base.fill(0.0f);
  in.i_FastBC03_FLAG = 0;
  in.N_masks = 0;
  in.Nl_eff = 0;
  in.NOl_eff = 0;
  in.n_censored_weights = 0;
  in.wei_limit = 0.0f;
  in.SN_snwin = 0.0f;
  in.SN_normwin = 0.0f;
  in.SNerr_snwin = 0.0f;
  in.SNerr_normwin = 0.0f;
}

void read_spectral_input(FitState& st, const InputSettings& s, float& llow_SN, float& lupp_SN) {
  reset_input_tables(st);
  read_observed_spectrum(st, s, llow_SN, lupp_SN);
  read_base(st, s);
  read_masks(st, s);
}

PreparedSpectra prepare_spectral_input(FitState& st, const InputSettings& s, float& llow_SN,
                                       float& lupp_SN) {
  resample_observed_spectrum(st, s);
  resample_base(st);
  warn_base_limits(st, s);
  build_pixel_weights(st, s);
  add_power_law(st, s);
  if (!normalise_observed(st, s)) return PreparedSpectra::kAbandoned;
  normalise_base(st, s);
  compute_chi2_weights(st, s);
  if (st.prepared_input->Nl_eff == 0) {
    // Every error 0, every pixel flagged, or masks and fobs_cut leaving
    // nothing: there is no chi-square to minimise, and a fit would report
    // its starting chains as an answer.
    static constexpr Format kNone("(a,i1,a)");
    abandon_galaxy(s,
                   render(kNone, "## ATT: Nl_eff = ", 0, ": no pixel with positive weight in the fit range"));
    return PreparedSpectra::kAbandoned;
  }
  censor_weights(st, s);
  int n_lost = 0;
  const int lost = first_weight_without_normal_square(st, n_lost);
  if (lost >= 0) {
    // A mask weight of 1e-30 or errors near the float limit: the chi-square
    // terms vanish (or overflow), and every model would fit equally well.
    static constexpr Format kWeight("(a,1p,e12.3,a,0p,f10.2,a)");
    abandon_galaxy(s,
                   render(kWeight, "## ATT: wei_obs = ", st.obs.wei_obs[lost], " at l_obs = ",
                                   st.prepared_input->ol_obs[lost], ": its square is not a normal float") +
                       "## " + std::to_string(n_lost) + " of the Nl_eff = " + std::to_string(st.prepared_input->Nl_eff) +
                       " fitted pixels have such weights: the chi-square cannot weigh them\n");
    return PreparedSpectra::kAbandoned;
  }
  measure_signal_to_noise(st, s, llow_SN, lupp_SN);
  const PreparedInput& in = *st.prepared_input;
  // Every element reaches [AV_low, AV_upp]; a flagged one adds YAV.
  ExtinctionRange AV{s.AV_low, s.AV_upp};
  if (st.yav_stuff.N_YAV_components > 0) {
    AV.low += std::min(s.YAV_low, 0.0f);
    AV.upp += std::max(s.YAV_upp, 0.0f);
  }
  calc_red_term(s.red_law_option, s.l_norm, kR_V, in.Nl_syn, in.ol_obs.data(),
                st.red_factor.red_term.data(), st.calcmass.q_norm, AV);
  fill_obs_and_base_records(st);
  return PreparedSpectra::kReady;
}

void fill_obs_and_base_records(FitState& st) {
  const PreparedInput& in = *st.prepared_input;
  const int n = in.Nl_syn;
  st.obs.Nl_obs = n;
  std::copy_n(in.ol_obs.begin(), n, st.obs.l_obs.begin());
  std::copy_n(in.of_obs.begin(), n, st.obs.f_obs.begin());
  // Whole pixel rows: columns past N_base are zero in f_obase as in f_base.
  std::copy_n(st.obase.f_obase.begin(), static_cast<std::size_t>(Nb_max) * n,
              st.base.f_base.begin());
}

}  // namespace korvendal
