#include "model/fit_state.h"

namespace korvendal {

void FitState::reset_for_galaxy(float fscale_chi2) {
  obs.l_obs.fill(0.0f);
  obs.f_obs.fill(0.0f);
  obs.wei_obs.fill(0.0f);
  base.f_base.fill(0.0f);
  obase.f_obase.fill(0.0f);
  age_and_met.age_base.fill(0.0f);
  age_and_met.Z_base.fill(0.0f);
  calcmass.LtoM_base.fill(0.0f);
  rc_av_stuff.i_RC_Crash_FLAG = 0;
  unit_steps = 0;
  ziruv_technicalparameters.i_HelpParMove2Average.fill(0);
  ziruv_technicalparameters.prob_HelpParMove2Average.fill(0.0f);
  scalechi2_factor = fscale_chi2;
}

std::unique_ptr<FitState> make_fit_state() { return std::make_unique<FitState>(); }

}  // namespace korvendal
