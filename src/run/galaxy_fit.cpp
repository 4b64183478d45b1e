/*
 * Wipes what the previous galaxy left in the one long-lived record and stamps it with the new
 * galaxy's clock readings, seed and S/N window.
 */
#include "run/galaxy_fit.h"

namespace korvendal {

namespace {

void clear(ChainState& c) {
  c.chainpar.fill(0.0f);
  c.cpar_min.fill(0.0f);
  c.CEne_min.fill(0.0f);
  c.Gpar_min.fill(0.0f);
  c.GE_min = 0.0f;
  c.Gpar_ave.fill(0.0f);
}

}  // namespace

void GalaxyFit::begin(const ClockReading& start_readings, int seed, const GridHeader& run) {
  // Must come first: reset zeroes the seeds, start readings and window that are set below.
  reset();
  start = start_readings;
  idum_orig = seed;
  idum = seed;
  llow_SN = run.llow_SN;
  lupp_SN = run.lupp_SN;
}

// row and config keep their old contents here; fitspectrum reads both anew soon after begin.
void GalaxyFit::reset() {
  idum_orig = 0;
  idum = 0;
  start = ClockReading{};
  llow_SN = 0.0f;
  lupp_SN = 0.0f;

  best.x.fill(kUnfittedLightFraction);
  best.AV = kUnfittedExtinction;
  best.YAV = kUnfittedExtinction;
  best.v0 = 0.0f;
  best.vd = 0.0f;

  clear(chains);
  clear(chains_EX0s);
  x_start_EX0s.fill(0.0f);

  N_sim = 0;
  Nmax_steps = 0;
  IsKinFixed = 0;

  Nl_eff = 0;
  NOl_eff = 0;
  Ntot_cliped = 0;
  Nglobal_steps = 0;
  i_Clip_Bug_FLAG = 0;
  i_Burn_In_FLAG = 0;
  NEX0s_base = 0;
  v0_before_EX0s = 0.0f;
  vd_before_EX0s = 0.0f;
  N_FreezeIn = 0;

  fast_fit_polished = false;
  stage = "";
  timing = ResultTimings{};
  ssp = SspStatistics{};
  f_syn.fill(0.0f);
  AV_base.fill(0.0f);
}

}  // namespace korvendal
