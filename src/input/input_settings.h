// The settings the spectral input of one galaxy works from, gathered by the
// driver from the grid header, the grid row and the configuration file.
#pragma once

#include <string>

#include "core/galaxy_files.h"

namespace korvendal {

// The grid row's names come with the base (arq_config is not used here).
struct InputSettings : GalaxyFiles {
  // Grid header.
  float l_ini = 0.0f;  // fit range, Angstrom
  float l_fin = 0.0f;
  float dl = 0.0f;     // step of the synthesis grid
  int IsErrSpecAvailable = 0;
  int IsFlagSpecAvailable = 0;
  // Directory prefixes (the directory texts up to their first pair of blanks).
  std::string dir_obs;
  std::string dir_base;
  std::string dir_masks;

  // Configuration file.
  float l_norm = 0.0f;
  float llow_norm = 0.0f;
  float lupp_norm = 0.0f;
  float AV_low = 0.0f;  // limits of the extinctions, for the check of a law table
  float AV_upp = 0.0f;
  float YAV_low = 0.0f;
  float YAV_upp = 0.0f;
  float wei_nsig_threshold = 0.0f;
  float dl_cushion = 0.0f;
  float fobs_cut = 0.0f;
  int i_verbose_main = 0;
  int i_SkipObsHeaderLine = 0;
  int i_FastBC03_FLAG = 0;
  int i_FitPowerLaw = 0;
  float alpha_PowerLaw = 0.0f;

  // Set by a caller that keeps the galaxy's output in memory: an abandoned
  // galaxy's abort lines go here instead of into its abort file.
  std::string* abort_text = nullptr;
};

// The path of a file in a directory: the prefix followed by the name, cut to
// 100 characters, without trailing blanks (as a file is opened).
std::string path_in_dir(const std::string& dir_prefix, const std::string& name);

}  // namespace korvendal
