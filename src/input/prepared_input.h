// The galaxy's input as the input stage prepares it: the observed spectrum
// as read and on the synthesis grid, the pixel weights and masks, what the
// base file says about each element, the weights' counts and the S/N
// values; the driver, the clipping and the output read it after the spectra
// are prepared. With them, the input stage's working arrays. Made once for
// the run (see make_run_state) and held by the fit state. Sizes are those of
// the limits; only the leading Nl_obs_file / Nl_syn / Nl_base / N_masks /
// N_base entries are meaningful.
#pragma once

#include <array>
#include <string>

#include "core/limits.h"

namespace korvendal {

struct PreparedInput {
  // The observed spectrum as read from its file (Nl_obs_file rows).
  int Nl_obs_file = 0;
  std::array<float, Nl_max> l_file{};
  std::array<float, Nl_max> f_file{};
  std::array<float, Nl_max> err_file{};
  std::array<float, Nl_max> flag_file{};

  // The synthesis grid and the observed spectrum resampled onto it.
  int Nl_syn = 0;
  float l_ini_eff = 0.0f;
  float l_fin_eff = 0.0f;
  std::array<float, Nl_max> ol_obs{};
  std::array<float, Nl_max> of_obs{};
  std::array<float, Nl_max> oerr_obs{};
  std::array<float, Nl_max> oflag_obs{};

  // Pixel weight from masks, fit range, base coverage and flags: positive
  // = weight factor, 0 = excluded, -2 = flagged bad, -1 = clipped.
  std::array<float, Nl_max> f_mask{};
  // Effective error of each fitted pixel; -99 for an excluded pixel.
  std::array<float, Nl_max> err_obs{};

  // The wavelength grid shared by all base spectra as read.
  int Nl_base = 0;
  std::array<float, Nl_max> ol_base{};
  // What the base file says about each element.
  std::array<std::string, Nb_max> base_path{};       // spectrum file as opened
  std::array<std::string, Nb_max> component_base{};  // 15 characters
  std::array<float, Nb_max> Mstars{};
  std::array<float, Nb_max> aFe_base{};
  // The resampling scheme of the base for this galaxy: the configured one,
  // unless the library grid test reverted it to the general scheme.
  int i_FastBC03_FLAG = 0;

  // Mask windows.
  int N_masks = 0;
  std::array<float, Nl_max> llow_mask{};
  std::array<float, Nl_max> lupp_mask{};
  std::array<float, Nl_max> mask_weight{};

  // Weights and signal-to-noise of the prepared galaxy.
  int Nl_eff = 0;
  int NOl_eff = 0;
  int n_censored_weights = 0;
  float wei_limit = 0.0f;
  float SN_snwin = 0.0f;
  float SN_normwin = 0.0f;
  float SNerr_snwin = 0.0f;
  float SNerr_normwin = 0.0f;

  // Scratch: one base spectrum as read, one base column in and out of the
  // resampling, and a work array for medians and temporary weights.
  std::array<float, Nl_max> l_element{};
  std::array<float, Nl_max> f_element{};
  std::array<float, Nl_max> column_in{};
  std::array<float, Nl_max> column_out{};
  std::array<float, Nl_max> work{};

  // Clipping.
  std::array<float, Nl_max> wei_obs_saved{};   // clipping: weights to restore when it is undone
  std::array<float, Nl_max> clip_residuals{};  // clipping: residuals of the weighted pixels
};

}  // namespace korvendal
