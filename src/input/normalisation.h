// Normalisation of the observed spectrum by its median flux in the
// normalisation window, and of every base element by its flux at l_norm.
#pragma once

#include <string>

#include "input/input_settings.h"
#include "model/fit_state.h"

namespace korvendal {

// The value of f at l_norm, interpolated linearly between the first pair of
// neighbouring pixels that bracket it. Stops the run (FatalStop) when l_norm
// lies outside the grid.
void calc_fnorm(int N, const float* l, const float* f, float l_norm, float& fnorm);

// Writes the console lines and the abort file (arq_out as given) of a galaxy
// whose normalisation flux is not a normal positive number.
void write_abort_file(const std::string& arq_out, const std::string& arq_obs, float fobs_norm);

// Sets fobs_norm, the median resampled flux over [llow_norm, lupp_norm].
// When it is not positive, or too small (denormal) or too large (infinite)
// to divide by, writes the abort file and returns false: the
// galaxy ends there and the run goes on. Otherwise divides flux and error of
// every pixel by it and returns true.
bool normalise_observed(FitState& st, const InputSettings& s);

// Sets LtoM_base of every element (the power law included) to its flux at
// l_norm and divides the element by it. An element whose flux there is not
// a normal positive number (0, negative, subnormal) stops the run
// (FatalStop), naming the element and its file.
void normalise_base(FitState& st, const InputSettings& s);

}  // namespace korvendal
