// The settings each fitting stage of a galaxy hands to the fit loop, and the
// small decisions between stages.
#pragma once

#include "run/config.h"
#include "sampler/fit_loop.h"

namespace korvendal {

// Step limit per chain of the freeze-in loop, and the ceiling of the
// sampling loop's limit.
inline constexpr int kPosteriorStepCeiling = 1000000;

// First fits: the full annealing schedule.
FitSchedule first_fits_schedule(const Config& c, int N_sim, int Nmax_steps);

// Re-fit after clipping: one loop at the last temperature, step divisor and
// threshold of the first fits.
FitSchedule refit_schedule(const Config& c, int N_sim, int Nmax_steps);

// Final burn-in: as the re-fit, with the burn-in threshold.
FitSchedule burn_in_schedule(const Config& c, int N_sim, int Nmax_steps);

// Freeze-in: one loop at temperature 1 that runs until the chains converge.
FitSchedule freeze_in_schedule(const Config& c, int N_sim);

// Posterior sampling: the freeze-in schedule with a loose threshold and a
// step limit of twice the freeze-in's steps per chain.
FitSchedule pdf_sampling_schedule(const FitSchedule& freeze_in, int N_FreezeIn);

// Reduced-base refit: its own schedule, step numbers per parameter of the
// full problem.
FitSchedule reduced_base_schedule(const Config& c, int N_par);

// The first fits already count as the burn-in when they ended at a
// temperature of at most 1 under the hard convergence test with a threshold
// no looser than the burn-in's. A NaN in either comparison fails.
bool first_fits_burned_in(float Temp_fin_FF, int i_GR_Method, float R_BI, float R_fin_FF);

// Smallest reduced base: N_base x fN_base_min to the nearest integer
// (halves away from zero), at least 3.
int reduced_base_minimum(int N_base, float fN_base_min);

// Steps per chain of the freeze-in: its total steps over the chains, in
// float, truncated.
int freeze_in_steps(int N_steps_tot, int N_chains);

// Step limit per chain of the sampling loop: 2 x N_FreezeIn in float,
// truncated, at most kPosteriorStepCeiling.
int pdf_sampling_limit(int N_FreezeIn);

}  // namespace korvendal
