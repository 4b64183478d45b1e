// The fitting stages of one prepared galaxy, in their fixed order: first
// fits, clipping against their best model and a re-fit when pixels were
// clipped, the final burn-in unless the first fits already ended burned in;
// then either the posterior sampling ("PDF") or the reduced-base refit, the
// single-element fits and the result file ("FIT", "FXK").
#pragma once

#include "model/fit_state.h"
#include "run/galaxy_fit.h"
#include "run/grid.h"

namespace korvendal {

// Runs after the fit start-up. Stage banners and the lines between stages
// are written when i_verbose_main > 0.
void run_fit_pipeline(FitState& st, GalaxyFit& g, const GridHeader& run);

// The stages up to and including the final burn-in, shared by every fit
// mode.
void run_fit_and_burn_in(FitState& st, GalaxyFit& g);

}  // namespace korvendal
