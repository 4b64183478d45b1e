/*
 * Gathers what the spectral input needs from the grid header, the galaxy's row and its
 * configuration into one value, leaving out the S/N window, which fitspectrum passes separately
 * because a galaxy may widen its own copy.
 */
#include "run/galaxy_input_settings.h"

namespace korvendal {

InputSettings galaxy_input_settings(const GridHeader& run, const GridRow& row, const Config& cfg) {
  InputSettings s;
  s.l_ini = run.l_ini;
  s.l_fin = run.l_fin;
  s.dl = run.dl;
  s.IsErrSpecAvailable = run.IsErrSpecAvailable;
  s.IsFlagSpecAvailable = run.IsFlagSpecAvailable;
  s.dir_obs = directory_prefix(run.dir_obs);
  s.dir_base = directory_prefix(run.dir_base);
  s.dir_masks = directory_prefix(run.dir_masks);

  // Assigns only the GalaxyFiles part of s, so the fields set above keep their values.
  static_cast<GalaxyFiles&>(s) = row;

  s.l_norm = cfg.l_norm;
  s.llow_norm = cfg.llow_norm;
  s.lupp_norm = cfg.lupp_norm;
  s.AV_low = cfg.AV_low;
  s.AV_upp = cfg.AV_upp;
  s.YAV_low = cfg.YAV_low;
  s.YAV_upp = cfg.YAV_upp;
  s.wei_nsig_threshold = cfg.wei_nsig_threshold;
  s.dl_cushion = cfg.dl_cushion;
  s.fobs_cut = cfg.fobs_cut;
  s.i_verbose_main = cfg.i_verbose_main;
  s.i_SkipObsHeaderLine = cfg.i_SkipObsHeaderLine;
  s.i_FastBC03_FLAG = cfg.i_FastBC03_FLAG;
  s.i_FitPowerLaw = cfg.i_FitPowerLaw;
  s.alpha_PowerLaw = cfg.alpha_PowerLaw;
  return s;
}

}  // namespace korvendal
