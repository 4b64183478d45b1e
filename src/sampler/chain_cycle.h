// The end of a cycle of the chains, after every chain has run its steps:
// the global best, the step-scale adaptation, the convergence test and, when
// the call goes on, the preparation of the next cycle.
#pragma once

#include "sampler/chain_call.h"

namespace korvendal {

// The adaptation factor of the step scale for an acceptance e: above 1 when
// the chains accept more than the target, below 1 when they accept less.
float step_scale_factor(float e, float eff_target, float alpha_base);

// Closes the cycle. Returns true when the call ends here, with IsBurnInOver
// set to 1 when the chains converged and 0 when the step limit was passed.
bool end_cycle(ChainCall& c, int& IsBurnInOver);

}  // namespace korvendal
