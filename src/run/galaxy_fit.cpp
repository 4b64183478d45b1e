#include "run/galaxy_fit.h"

namespace korvendal {

void GalaxyFit::reset() {
  idum_orig = 0;
  idum = 0;
  start = ClockReading{};

  x_min.fill(kUnfittedLightFraction);
  AV_min = kUnfittedExtinction;
  YAV_min = kUnfittedExtinction;
  v0_min = 0.0f;
  vd_min = 0.0f;

  chainpar.fill(0.0f);
  cpar_min.fill(0.0f);
  CEne_min.fill(0.0f);
  Gpar_min.fill(0.0f);
  GE_min = 0.0f;
  Gpar_ave.fill(0.0f);

  ex0schainpar.fill(0.0f);
  ex0scpar_min.fill(0.0f);
  CEne_min_EX0s.fill(0.0f);
  Gpar_min_EX0s.fill(0.0f);
  GE_min_EX0s = 0.0f;
  Gpar_ave_EX0s.fill(0.0f);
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

  timing = TimingRecord{};
}

}  // namespace korvendal
