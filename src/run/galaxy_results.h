// The end of a fitted galaxy: single-element fits, the galaxy's total time,
// and the result file with its console summary.
#pragma once

#include <string>
#include <string_view>

#include "model/fit_state.h"
#include "results/certificate.h"
#include "run/galaxy_fit.h"
#include "run/grid.h"

namespace korvendal {

// Runs the single-element fits at the final kinematics, closes the timing
// record and writes the result file (result directory + arq_out).
void finish_fitted_galaxy(FitState& st, GalaxyFit& g, const GridHeader& run);

// The certificate of the galaxy's best model (results/certificate.h).
const Certificate& galaxy_certificate(FitState& st, GalaxyFit& g, std::string_view mode);

// The same, written beside the output file opened as `output_name`.
void write_certificate_file(FitState& st, GalaxyFit& g, const GridHeader& run, const std::string& output_name);

}  // namespace korvendal
