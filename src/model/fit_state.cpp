/*
 * Clears the spectra, base tables and per-fit flags between galaxies, and supplies the zeroed
 * storage that the run's one large state is built in.
 */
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
  // Only the centre asked for returns to zero extinction; terms_centre and the held inputs stay,
  // since they describe the terms still in the tables.
  fast_chi2_scratch.centre = SeriesCentre{};
  fast_chi2_scratch.par_extinctions.valid = false;
  ziruv_technicalparameters.i_HelpParMove2Average.fill(0);
  ziruv_technicalparameters.prob_HelpParMove2Average.fill(0.0f);
  scalechi2_factor = fscale_chi2;
}

// The 64-byte aligned tables inside the state make a plain new expression choose this overload
// with the alignment argument.
void* FitState::operator new(std::size_t size, std::align_val_t alignment) {
  return allocate_zeroed(size, static_cast<std::size_t>(alignment));
}

void FitState::operator delete(void* p, std::align_val_t /*alignment*/) { free_zeroed(p); }

// Default-initialised: the tables without initializer keep the zeros of the
// allocation (see operator new).
std::unique_ptr<FitState> make_fit_state() { return std::unique_ptr<FitState>(new FitState); }

}  // namespace korvendal
