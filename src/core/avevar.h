// Mean and variance of a run of values, summed in 32-bit float in index
// order: the error estimate, the normalisation, the S/N report and the
// chains' statistics all rest on it and must be reproducible to the last bit.
#pragma once

namespace korvendal {

// Mean and variance of n values by the corrected two-pass formula
// (divisor n - 1). Fewer than two values give a variance that is not a
// number; callers that care test the count first.
void avevar(const float* data, int n, float& ave, float& var);

}  // namespace korvendal
