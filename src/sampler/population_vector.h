// Random population vectors: the starting points of the chains.
#pragma once

#include "sampler/random.h"

namespace korvendal {

// Fills x[0..N-1] with a random population vector (fractions adding up to 1):
// a random order of the elements, then each element but the last of that
// order draws a fraction of what is left, redrawn while it exceeds
// `xmax_PopVector`; the last one takes the remainder, whatever its size.
// N above 300, or N >= 2 with xmax_PopVector not above 0 (no draw could ever
// be accepted), is fatal. Draws from `random` with the seed variable `idum`.
void generate_popvector(RandomState& random, int& idum, int N, float xmax_PopVector, float* x);

}  // namespace korvendal
