// The fit state as a run uses it: the shared records together with the
// working storage of every folder that keeps its own, all made once at
// start-up and kept for the whole run.
#pragma once

#include <memory>

#include "model/fit_state.h"

namespace korvendal {

std::unique_ptr<FitState> make_run_state();

}  // namespace korvendal
