// The refit of a fitted galaxy with a reduced base: the elements that carry
// little light are dropped and the chains of the main fit, restricted to
// the rest, are annealed again. The refit works on copies of the chains, so
// that the result file can show both the main fit's chains and the refit's
// best model.
#pragma once

#include "model/fit_state.h"
#include "run/galaxy_fit.h"

namespace korvendal {

// What the result file shows when no refit runs: the full base, the main
// fit's best vector, the kinematics before the refit, no refit time.
void prepare_reduced_base_stage(const FitState& st, GalaxyFit& g);

// Copies the chains, picks the starting population vector, stores the
// refit's sampler settings, writes the banner and runs the refit, timed;
// its kinematics become the galaxy's.
void run_reduced_base_stage(FitState& st, GalaxyFit& g);

}  // namespace korvendal
