// The chi-square of the kinematic line searches: the unbroadened model held
// in goldensearch_aux, broadened and compared with the observed spectrum.
#pragma once

#include "model/fit_state.h"

namespace korvendal {

// Chi-square against the observed spectrum of the unbroadened model
// goldensearch_aux.f_golden broadened to shift v0 and the held dispersion
// vd_golden.
float fun_v0_chi2(FitState& st, float v0);

// The same with the held shift v0_golden and dispersion vd. The kernel uses
// |vd|, so -vd gives the same value as vd.
float fun_vd_chi2(FitState& st, float vd);

}  // namespace korvendal
