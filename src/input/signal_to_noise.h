// The signal-to-noise ratios reported for a galaxy.
#pragma once

#include "model/fit_state.h"
#include "input/input_settings.h"

namespace korvendal {

// SN_snwin, SN_normwin from the scatter of the normalised flux and
// SNerr_snwin, SNerr_normwin from its mean error, over the weighted pixels
// of the S/N window [llow_SN, lupp_SN]. A window without scatter is replaced
// by the whole synthesis grid; the caller passes the galaxy's own copy of the
// window, so the widening ends with the galaxy.
void measure_signal_to_noise(FitState& st, const InputSettings& s, float& llow_SN, float& lupp_SN);

// Replaces the S/N window [llow_SN, lupp_SN], which holds no usable pixel,
// by [l_first, l_last] and says so on the console (whatever the verbosity:
// the reported S/N then means something else).
void widen_sn_window(float& llow_SN, float& lupp_SN, float l_first, float l_last);

}  // namespace korvendal
