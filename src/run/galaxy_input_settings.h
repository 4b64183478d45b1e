// The settings the spectral input of a galaxy takes from the grid header,
// the galaxy's grid row and its configuration.
#pragma once

#include "input/input_settings.h"
#include "run/config.h"
#include "run/grid.h"

namespace korvendal {

InputSettings galaxy_input_settings(const GridHeader& run, const GridRow& row, const Config& cfg);

}  // namespace korvendal
