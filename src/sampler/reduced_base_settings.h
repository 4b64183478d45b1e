// How the reduced-base refit adapts the fit to the smaller problem: it may
// hold the kinematics fixed when the reduced base stays large, and may scale
// the sampler's step budget with the number of parameters.
#pragma once

#include <ostream>

namespace korvendal {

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
