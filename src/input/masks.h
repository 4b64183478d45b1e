// Mask windows and the pixel weights f_mask of the synthesis grid.
#pragma once

#include "input/input_settings.h"
#include "model/fit_state.h"

namespace korvendal {

// Reads the masks file (dir_masks + arq_masks): the number of windows, then
// one window per record (lower and upper wavelength, weight).
void read_masks(FitState& st, const InputSettings& s);

// The windows handed over as tables by a caller in the same process
// instead of read from the masks file.
void take_masks(FitState& st, const InputSettings& s, int N_masks, const float* llow, const float* lupp,
                const float* weight);

// The f_mask of a pixel beyond the wavelengths of the observed spectrum.
// Its resampled flux is made up (zero, or a bin only partly covered), so
// it is left out, and marked apart from a pixel the input flags bad so that
// the result file tells a fit range too wide from bad data.
inline constexpr float kNoDataMask = -3.0f;

// Gives every pixel of the synthesis grid its f_mask: 1, or the weight of
// the last window that holds it; 0 outside the fit range or outside the
// base coverage less the cushion; -2 when flagged bad; kNoDataMask beyond
// the first or last wavelength of the observed spectrum.
void build_pixel_weights(FitState& st, const InputSettings& s);

}  // namespace korvendal
