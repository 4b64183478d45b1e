// One fitting stage of a galaxy: a call of the fit loop with the galaxy's
// chains, best model, seed copy and kinematic limits, and the same call
// between two clock readings for the stages the timing record shows.
#pragma once

#include "model/fit_state.h"
#include "run/clock.h"
#include "run/galaxy_fit.h"
#include "sampler/fit_loop.h"

namespace korvendal {

KinematicLimits kinematic_limits(const Config& c);

// Runs the fit loop with `schedule` on the galaxy's state; the chains, the
// best model and the seed copy carry the result on to the next stage.
void run_stage_fit(FitState& st, GalaxyFit& g, const FitSchedule& schedule, StageOutcome& outcome,
                   StepSink* steps = nullptr);

// The same, timed by readings taken right before and right after the call;
// its steps count in Nglobal_steps.
StageTiming run_timed_stage_fit(FitState& st, GalaxyFit& g, const FitSchedule& schedule, StageOutcome& outcome);

}  // namespace korvendal
