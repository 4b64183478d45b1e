// The fast fit, chosen by the configuration's optional line "FAST". The
// first fits run as configured (the fast example configurations give them
// short schedules) and find the basin of the extinctions and kinematics;
// their best point is polished (sampler/fast_fit.h) before the clipping,
// and again with the clipped weights in place of the refit after clipping
// and the final burn-in, which the polish makes redundant. The polished
// point takes the place of the worst chain, so the reduced-base refit and
// the sampling stage start from it; after a reduced-base refit the best
// point is polished once more. A configuration without the line never
// comes here.
#pragma once

#include "model/fit_state.h"
#include "run/galaxy_fit.h"

namespace korvendal {

bool fast_fit_selected(const GalaxyFit& g);

// Polishes g.best and puts the polished point into the chains the next
// stage starts from.
void polish_after_first_fits(FitState& st, GalaxyFit& g);

// After the clipping: polishes g.best with the clipped weights, when the
// clipping took pixels out.
void polish_after_clipping(FitState& st, GalaxyFit& g);

// Polishes g.best before the results are written, unless it is still the
// point the last polish returned.
void polish_before_results(FitState& st, GalaxyFit& g);

}  // namespace korvendal
