// The configuration file of a galaxy: 106 positional lines, one value (or
// nothing) per line, each value line free to carry a comment after its
// value. Reading it, its checks, and the settings it hands to the fit
// state.
#pragma once

#include <string>

#include "model/fit_state.h"

namespace korvendal {

inline constexpr int kConfigLines = 106;

// Every value of the file, under the name it has in the file's layout. Text
// options hold exactly their declared length (3, 5 or 6 characters).
struct Config {
  // Normalisation (lines 6-8).
  float l_norm = 0.0f;
  float llow_norm = 0.0f;
  float lupp_norm = 0.0f;
  // Parameter limits (lines 13-22).
  float AV_low = 0.0f;
  float AV_upp = 0.0f;
  float YAV_low = 0.0f;
  float YAV_upp = 0.0f;
  float fn_low = 0.0f;
  float fn_upp = 0.0f;
  float v0_low = 0.0f;
  float v0_upp = 0.0f;
  float vd_low = 0.0f;
  float vd_upp = 0.0f;
  // Clipping and weights (lines 27-29).
  std::string clip_method_option;  // 6 characters
  float sig_clip_threshold = 0.0f;
  float wei_nsig_threshold = 0.0f;
  // Spectra, base and console (lines 34-43).
  float dl_cushion = 0.0f;
  float fobs_cut = 0.0f;
  int n_gauss = 0;
  int i_verbose_main = 0;
  int i_verbose = 0;
  int i_SkipObsHeaderLine = 0;
  int i_FastBC03_FLAG = 0;
  int i_FitPowerLaw = 0;
  float alpha_PowerLaw = 0.0f;
  int i_SkipExistingOutfiles = 0;
  // Sampler (lines 48-61).
  int N_chains = 0;
  float xmax_PopVector = 0.0f;
  int i_RescaleEps = 0;
  int i_AdaptAlpha = 0;
  float alpha_base = 0.0f;
  int i_MoveOneParOnly = 0;
  int i_AdaptEpsAV = 0;
  int i_MoveWorstPar = 0;
  float prob_MoveWorstPar = 0.0f;
  int i_HelpPopVectorMove2Average = 0;
  float prob_HelpPopVectorMove2Average = 0.0f;
  int i_HelpAVYAVMove2Average = 0;
  float prob_HelpAVYAVMove2Average = 0.0f;
  int NRC_AV_Default = 0;
  // First fits (lines 66-77).
  float Temp_ini_FF = 0.0f;
  float Temp_fin_FF = 0.0f;
  float fini_eps_FF = 0.0f;
  float ffin_eps_FF = 0.0f;
  float R_ini_FF = 0.0f;
  float R_fin_FF = 0.0f;
  int i_GR_Method_FF = 0;
  int N_loops_FF = 0;
  int i_Worst2Best_FF = 0;
  float fN_sim_FF = 0.0f;
  float fNmax_steps_FF = 0.0f;
  float eff_target_FF = 0.0f;
  // Final burn-in (lines 82-83).
  float R_BI = 0.0f;
  int i_GR_Method_BI = 0;
  // Reduced-base refit (lines 88-106).
  std::string EXOs_PopVector_option;  // 3 characters
  std::string EXOs_method_option;     // 5 characters
  float EX0s_Threshold = 0.0f;
  float Temp_ini_EX0s = 0.0f;
  float Temp_fin_EX0s = 0.0f;
  float fini_eps_EX0s = 0.0f;
  float ffin_eps_EX0s = 0.0f;
  float R_ini_EX0s = 0.0f;
  float R_fin_EX0s = 0.0f;
  int i_GR_Method_EX0s = 0;
  int N_loops_EX0s = 0;
  int i_Worst2Best_EX0s = 0;
  float fN_sim_EX0s = 0.0f;
  float fNmax_steps_EX0s = 0.0f;
  float eff_target_EX0s = 0.0f;
  int i_EX0sScaleSteps = 0;
  int i_EX0sFreezeKin = 0;
  float fN_base_FreezeKin = 0.0f;
  float fN_base_min = 0.0f;
  // Optional line 107: "FAST" selects the fast fit (run/fast_fit_stage.h);
  // a file without it, or with any other first word there, fits by the
  // method as it is. "FAST SPREAD" ends the fast fit at the most spread
  // light fractions within a chi-square of fast_spread_dchi2 of their exact
  // minimum (1 unless a number follows the word); 0 when not asked for.
  int i_FastFit = 0;
  float fast_spread_dchi2 = 0.0f;
};

// The optional line after the 106 and the word that selects the fast fit.
inline constexpr int kFastFitLine = kConfigLines + 1;
inline constexpr const char* kFastFitWord = "FAST";
inline constexpr const char* kFastSpreadWord = "SPREAD";
inline constexpr float kFastSpreadDefault = 1.0f;
// The largest chi-square the spread may give away.
inline constexpr float kFastSpreadMax = 1000.0f;

// Ranges of the counts of the file (the chain count is limited by the chain
// tables, the extinction series length by NRCAV_max).
inline constexpr int kGaussPointsMin = 5;     // points of the velocity kernel
inline constexpr int kGaussPointsMax = 1001;
inline constexpr int kAnnealingLoopsMax = 1000;  // loops of the first fits and of the refit
// The smallest xmax_PopVector, the bound of the random starting fractions.
inline constexpr float kPopVectorBoundMin = 1e-3f;

// The power-law index recorded for a fit without the built-in power law.
inline constexpr float kNoPowerLawIndex = -9.99f;

// Reads the file `path` (opened with trailing blanks trimmed). Stops the run
// when l_norm lies outside its window (checked as soon as the window is
// read); writes the obsolete power-law warning when the built-in power law
// is asked for. A missing file, a missing line or an unreadable value
// throws InputError naming the file.
void read_config(const std::string& path, Config& config);

// The normalisation wavelength must lie in its window (equal ends pass);
// read_config makes this check as soon as the window is read. A failure
// writes its message and throws FatalStop.
void check_l_norm(const Config& config);

// The option checks, made after the opening console lines: the option sets,
// xmax_PopVector, the parameter limits (no _low above its _upp), then the
// ranges of the counts. The first failure writes its message and throws
// FatalStop.
void check_config_options(const Config& config);

// Stores the settings the fit state takes straight from the file, and the
// per-galaxy starting values of the step scale and of the extinction
// series length.
void store_config_settings(FitState& st, const Config& config);

}  // namespace korvendal
