/*
 * Gives mean and variance by calling selected_avevar with every index accepted.
 */
#include "core/avevar.h"

#include "core/selected_avevar.h"

namespace korvendal {

void avevar(const float* data, int n, float& ave, float& var) {
  selected_avevar(n, data, [](int) { return true; }, ave, var);
}

}  // namespace korvendal
