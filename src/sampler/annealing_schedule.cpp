/*
 * Pure arithmetic for one loop's settings: schedule_fraction turns the loop number into an
 * exponent, and scheduled_value uses it to interpolate between end values such as those
 * stage_step_sizes prepares.
 */
#include "sampler/annealing_schedule.h"

#include <algorithm>
#include <cmath>

namespace korvendal {

float schedule_fraction(int i_loop, int N_loops) {
  if (N_loops <= 1) return 0.0f;
  return static_cast<float>(i_loop - 1) / static_cast<float>(N_loops - 1);
}

float scheduled_value(float first, float last, float f) {
  if (first == last) return first;
  // From 100 to 1, f = 0.5 gives 10.
  return first * std::pow(last / first, f);
}

void stage_step_sizes(const float* par_low, const float* par_upp, int N_par, float fini_eps,
                      float ffin_eps, float* eps_ini, float* eps_fin) {
  for (int k = 0; k < N_par; ++k) {
    const float range = par_upp[k] - par_low[k];
    eps_ini[k] = range / fini_eps;
    eps_fin[k] = range / ffin_eps;
  }
  // Steps wider than a magnitude of extinction would mostly land on the limits.
  for (const int k : {N_par - 3, N_par - 2}) {
    // With fewer than three parameters an index would be negative.
    if (k < 0) continue;
    eps_ini[k] = std::min(eps_ini[k], 1.0f / fini_eps);
    eps_fin[k] = std::min(eps_fin[k], 1.0f / ffin_eps);
  }
}

}  // namespace korvendal
