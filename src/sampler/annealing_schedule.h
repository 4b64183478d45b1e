// The annealing schedule of a fitting stage: temperature, convergence
// threshold and step sizes move geometrically from their first-loop to their
// last-loop values. All of it in float, as the chains' reproducibility
// depends on the exact values.
#pragma once

namespace korvendal {

// Position of loop i_loop (counted from 1) in the schedule: 0 for the first
// loop, 1 for the last, 0 throughout when there is a single loop.
float schedule_fraction(int i_loop, int N_loops);

// first * (last / first)^f. A value that does not change over the schedule
// is returned as it stands, so a step size of 0 (a parameter whose limits
// coincide) stays 0 rather than becoming 0 * (0/0)^f.
float scheduled_value(float first, float last, float f);

// First- and last-loop step sizes of the N_par parameters: the parameter's
// range divided by fini_eps and ffin_eps, with the extinction ranges
// (AV at N_par - 3, YAV at N_par - 2) counted as at most 1 mag.
void stage_step_sizes(const float* par_low, const float* par_upp, int N_par, float fini_eps,
                      float ffin_eps, float* eps_ini, float* eps_fin);

}  // namespace korvendal
