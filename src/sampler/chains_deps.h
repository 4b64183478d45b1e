// Temporary declaration of the mean-and-variance routine, until its own
// header is on this branch. Delete once it lands.
#pragma once

namespace korvendal {

void avevar(const float* data, int n, float& ave, float& var);

}  // namespace korvendal
