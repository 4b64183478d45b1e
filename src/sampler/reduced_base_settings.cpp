/*
 * Decides from the number of kept elements whether the refit holds the kinematics fixed, and
 * shrinks the step counts in proportion to the number of parameters. The functions keep no state:
 * the decision is returned and the counts are changed in place.
 */
#include "sampler/reduced_base_settings.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "textio/format.h"

namespace korvendal {

bool reduced_base_freezes_kinematics(std::ostream& out, int i_verbose, int IsKinFixed,
                                     int i_EX0sFreezeKin, int N_base_Relevant, int N_base,
                                     float fN_base_FreezeKin) {
  static constexpr Format kLine("(a,a)");
  // lround takes halves away from zero and the test is strict: 45 elements at 0.5 give 22.5,
  // rounded to 23, so 24 must be kept.
  const bool large = N_base_Relevant > std::lround(static_cast<float>(N_base) * fN_base_FreezeKin);
  const bool freeze = IsKinFixed == 1 || (i_EX0sFreezeKin == 1 && large);
  if (i_verbose > 0) {
    write(out, kLine, "[EX0s_Fit_Ziruv] ATT: ",
          freeze ? " We will freeze in the kinematical parameters!"
                 : " We will NOT freeze in the kinematical parameters!");
  }
  return freeze;
}

namespace {

// lround of a step count scaled down in float; a count near the int limit
// may round just above it.
int scaled_count(int n, float f) {
  return static_cast<int>(std::min<long>(std::lround(static_cast<float>(n) * f), INT_MAX));
}

}  // namespace

void scale_steps_to_reduced_base(int N_base_Relevant, int N_par, int& N_sim, int& Nmax_steps) {
  const int N_par_reduced = N_base_Relevant + 3;
  const float f = static_cast<float>(N_par_reduced) / static_cast<float>(N_par);
  // N_sim comes first because the floor of Nmax_steps uses its new value. With 21 kept and N_par =
  // 48, f is 0.5: N_sim 1000 becomes 500, and Nmax_steps 8000 becomes 5000, not 4000.
  N_sim = std::max(scaled_count(N_sim, f), 10 * N_par_reduced);
  Nmax_steps = std::max(scaled_count(Nmax_steps, f), 10 * N_sim);
}

void write_scaled_steps(std::ostream& out, int i_verbose, int N_sim, int Nmax_steps) {
  static constexpr Format kLine("(a,i8)");
  if (i_verbose <= 0) return;
  write(out, kLine, "[EX0s_Fit_Ziruv] N_sim      scaled to ", N_sim);
  write(out, kLine, "[EX0s_Fit_Ziruv] Nmax_steps scaled to ", Nmax_steps);
}

}  // namespace korvendal
