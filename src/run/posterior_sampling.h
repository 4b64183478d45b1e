// The two stages of a posterior-sampling galaxy after its burn-in: a
// freeze-in loop at temperature 1 with every adaptation of the sampler
// switched off, then a sampling loop whose every chain step goes to the
// step file named by the grid row's result name.
#pragma once

#include "model/fit_state.h"
#include "run/galaxy_fit.h"

namespace korvendal {

// Freeze-in, then sampling. The step file is opened under arq_out alone
// (no result directory); a file that cannot be written throws InputError
// naming it.
void run_posterior_sampling(FitState& st, GalaxyFit& g);

// Switches off the help moves of the first N_par parameters, the
// preference for the least converged parameter, the step adaptations and
// rescaling, and sets the soft convergence test. The step scale alpha keeps
// its adapted value.
void freeze_sampler_settings(FitState& st, int N_par);

}  // namespace korvendal
