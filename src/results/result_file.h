// The result file of a fitted galaxy and the summary of the fit on the
// console.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "core/galaxy_files.h"
#include "core/stage_timing.h"
#include "model/fit_state.h"
#include "results/ssp_fits.h"
#include "sampler/chain_table.h"

namespace korvendal {

// The timing record of the galaxy, stage by stage; a stage that did not run
// has all four numbers 0.
struct ResultTimings {
  StageTiming FF;   // first fits
  StageTiming RF;   // re-fit after clipping
  StageTiming BI;   // final burn-in
  StageTiming EX0;  // reduced-base refit
  StageTiming ALL;  // the whole galaxy: idt_all, wdt_TotTime, wdt_UsrTime, wdt_SysTime
};

// Everything the result file shows that the fit state does not hold. The
// driver fills it after the per-element statistics; the pointers refer to
// the driver's tables and must stay valid during the write. The fit state
// supplies N_base, N_YAV_components, i_FitPowerLaw, q_norm, fobs_norm,
// fscale_chi2 (scalechi2_factor), the RC-Crash flag, age_base, Z_base,
// LtoM_base, YAV_flag and the spectrum (Nl_obs, l_obs, f_obs, wei_obs).
struct ResultFileData {
  // Grid row and header. Texts are written at their declared length:
  // file names at 100 characters, red_law_option at 3.
  const GalaxyFiles* files = nullptr;
  int idum_orig = 0;
  float l_ini = 0.0f;
  float l_fin = 0.0f;
  float dl = 0.0f;
  float llow_SN = 0.0f;  // the window in force, after any widening
  float lupp_SN = 0.0f;

  // Configuration.
  float l_norm = 0.0f;
  float llow_norm = 0.0f;
  float lupp_norm = 0.0f;
  float dl_cushion = 0.0f;
  float alpha_PowerLaw = 0.0f;  // -9.99 unless i_FitPowerLaw is 1
  std::string_view clip_method_option;  // 6 characters
  float wei_nsig_threshold = 0.0f;
  int N_chains = 0;  // at most Nchains_max
  int i_verbose_main = 0;

  // Read with the base: N_base entries each.
  const float* Mstars = nullptr;
  const std::string* component_base = nullptr;  // 15 characters each
  const float* aFe_base = nullptr;

  // Weights and S/N.
  const float* f_mask = nullptr;  // Nl_obs entries; negative marks replace the weight
  float SN_snwin = 0.0f;
  float SN_normwin = 0.0f;
  float SNerr_snwin = 0.0f;
  float SNerr_normwin = 0.0f;
  int n_censored_weights = 0;
  float wei_limit = 0.0f;
  int NOl_eff = 0;

  // The pipeline's counters, flags, clocks and kinematics.
  int Nl_eff = 0;
  int Ntot_cliped = 0;
  int Nglobal_steps = 0;
  int NEX0s_base = 0;
  int i_Clip_Bug_FLAG = 0;
  int i_Burn_In_FLAG = 0;
  ResultTimings timing;
  float v0_before_EX0s = 0.0f;
  float vd_before_EX0s = 0.0f;

  // Best solution and chains.
  const float* x_min = nullptr;  // N_base entries
  float AV_min = 0.0f;
  float YAV_min = 0.0f;
  float v0_min = 0.0f;
  float vd_min = 0.0f;
  const float* Gpar_min_EX0s = nullptr;  // N_base + 3 entries
  const float* Gpar_ave = nullptr;       // N_base + 3 entries
  const ChainTable* chainpar = nullptr;  // current position of each chain

  const SspStatistics* ssp = nullptr;
};

// Writes the result file at `path` (trailing blanks ignored) and, when
// i_verbose_main > 0, the summary to `console`. The file appears whole or
// not at all: it is written under a unique temporary name in the same
// directory and renamed over `path` when complete, so that two runs writing
// one result leave one run's whole file. A file that cannot be written
// throws InputError naming it. A value bound for the file that is not a
// finite number (a mass or S/N that overflowed) abandons the galaxy
// (GalaxyAbandoned) before anything is written.
void write_result_file(FitState& st, const ResultFileData& d, const std::string& path, std::ostream& console);

// The text of the result file written to `out` (a caller that keeps the
// result in memory), the summary to `console` as above. A value that is not
// a finite number abandons the galaxy before anything is written.
void write_result_text(FitState& st, const ResultFileData& d, std::ostream& out, std::ostream& console);

}  // namespace korvendal
