// How the reduced-base refit adapts the fit to the smaller problem: it may
// hold the kinematics fixed when the reduced base stays large, and may scale
// the sampler's step budget with the number of parameters.
#pragma once

#include <ostream>
#include <string_view>

namespace korvendal {

// The settings of the reduced-base refit, from the configuration (the
// minimum size from N_base and fN_base_min).
struct ReducedBaseOptions {
  // How the elements are chosen: "CUMUL" keeps the brightest elements up to
  // EX0s_Threshold of the light, "SMALL" drops those below it; never fewer
  // than N_base_min elements are kept.
  std::string_view EXOs_method_option;
  float EX0s_Threshold = 0.0f;
  int N_base_min = 0;
  // 1: N_sim and Nmax_steps scaled to the reduced problem.
  int i_EX0sScaleSteps = 0;
  // 1: the kinematics are held fixed when more than N_base x
  // fN_base_FreezeKin elements are kept.
  int i_EX0sFreezeKin = 0;
  float fN_base_FreezeKin = 0.0f;
};

// Kinematics stay fixed when they already were, or when freezing is asked
// for (i_EX0sFreezeKin = 1) and more than lround(N_base x fN_base_FreezeKin)
// elements are kept. Writes the decision when i_verbose > 0.
bool reduced_base_freezes_kinematics(std::ostream& out, int i_verbose, int IsKinFixed,
                                     int i_EX0sFreezeKin, int N_base_Relevant, int N_base,
                                     float fN_base_FreezeKin);

// N_sim and Nmax_steps scaled by (N_base_Relevant + 3) / N_par, full N_par,
// with floors of 10 steps per reduced parameter and 10 cycles.
void scale_steps_to_reduced_base(int N_base_Relevant, int N_par, int& N_sim, int& Nmax_steps);

// The two scaled values, when i_verbose > 0.
void write_scaled_steps(std::ostream& out, int i_verbose, int N_sim, int Nmax_steps);

}  // namespace korvendal
