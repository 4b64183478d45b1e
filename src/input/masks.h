// Mask windows and the pixel weights f_mask of the synthesis grid.
#pragma once

#include "input/input_settings.h"
#include "model/fit_state.h"

namespace korvendal {

// Reads the masks file (dir_masks + arq_masks): the number of windows, then
// one window per record (lower and upper wavelength, weight).
void read_masks(FitState& st, const InputSettings& s);

// Gives every pixel of the synthesis grid its f_mask: 1, or the weight of
// the last window that holds it; 0 outside the fit range or outside the
// base coverage less the cushion; -2 when flagged bad.
void build_pixel_weights(FitState& st, const InputSettings& s);

}  // namespace korvendal
