// Reading the observed spectrum of a galaxy and putting it on the synthesis
// grid of the fit.
#pragma once

#include <string>

#include "input/input_settings.h"
#include "model/fit_state.h"

namespace korvendal {

// Number of columns after the first in a data line, judged from its first
// 100 characters: the blank-to-non-blank transitions, less one when the line
// starts with a blank.
int count_columns_after_first(const std::string& line);

// Reads the observed spectrum (dir_obs + arq_obs) into the file arrays of
// st.prepared_input: column check, optional header line, rows, wavelength
// order; without an error column derives the errors from the S/N window
// [llow_SN, lupp_SN], which it replaces by the spectrum's range when the
// window holds no usable pixels (the caller's copy is the galaxy's own).
void read_observed_spectrum(FitState& st, const InputSettings& s, float& llow_SN, float& lupp_SN);

// The observed spectrum handed over as tables by a caller in the same
// process instead of read from its file: n rows of wavelength, flux and,
// when the settings say there are such columns, error and flag (null
// otherwise). Stored, checked and completed (derived errors) as
// read_observed_spectrum does with the rows it reads; messages name
// s.arq_obs.
void take_observed_spectrum(FitState& st, const InputSettings& s, int n, const float* l, const float* f,
                            const float* err, const float* flag, float& llow_SN, float& lupp_SN);

// Builds the synthesis grid (fit range plus cushion, step dl), resamples the
// flux, error and flag of the spectrum as read onto it and flags (99) the
// cushion and the pixels without a positive error. Warns, whatever the
// verbosity, when pixels of the fit range lie beyond the observed spectrum.
void resample_observed_spectrum(FitState& st, const InputSettings& s);

}  // namespace korvendal
