// Reseeding the chains between annealing loops, so that the next loop
// starts from the good points found so far rather than wherever the chains
// ended.
#pragma once

#include "sampler/fit_loop.h"

namespace korvendal {

// i_Worst2Best = 1: every chain restarts from its own minimum (E_chain takes
// its energy); when the global best is not among the chain minima (no energy
// within 0.1 % of GE_min), the chain with the highest minimum (the first on
// ties) takes the global best as its position and its minimum. 2: that
// chain always takes the global best, the others are left alone. Any other
// value: nothing. Returns true when mode 1 had to bring the global best in.
bool reseed_chains(ChainState& chains, int N_par, int N_chains, int i_Worst2Best, float* E_chain);

}  // namespace korvendal
