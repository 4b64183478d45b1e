// The signal-to-noise ratios reported for a galaxy.
#pragma once

#include "model/fit_state.h"
#include "input/input_settings.h"

namespace korvendal {

// SN_snwin, SN_normwin from the scatter of the normalised flux and
// SNerr_snwin, SNerr_normwin from its mean error, over the weighted pixels
// of the S/N window [llow_SN, lupp_SN]. A window without scatter is replaced
// by the whole synthesis grid, for this and every later galaxy of the run.
void measure_signal_to_noise(FitState& st, const InputSettings& s, float& llow_SN, float& lupp_SN);

}  // namespace korvendal
