/*
 * Translates the configuration into the FitSchedule of each stage and works out the numbers passed
 * between stages. The re-fit and the burn-in share one builder and differ only in threshold;
 * sampling copies the freeze-in schedule, so a change to the freeze-in reaches it too. The
 * freeze-in's total steps go through freeze_in_steps and then pdf_sampling_limit to bound the
 * sampling.
 */
#include "run/stage_schedules.h"

#include <algorithm>
#include <cmath>

#include "run/fit_startup.h"

namespace korvendal {

namespace {

// One loop that holds the last temperature and step divisor of the first
// fits.
FitSchedule final_temperature_loop(const Config& c, float R, int N_sim, int Nmax_steps) {
  FitSchedule s;
  s.N_loops = 1;
  // Equal ends mean no annealing: scheduled_value returns such a pair's value unchanged.
  s.Temp_ini = s.Temp_fin = c.Temp_fin_FF;
  s.fini_eps = s.ffin_eps = c.ffin_eps_FF;
  s.R_ini = s.R_fin = R;
  s.N_sim = N_sim;
  s.Nmax_steps = Nmax_steps;
  s.i_Worst2Best = c.i_Worst2Best_FF;
  return s;
}

}  // namespace

FitSchedule first_fits_schedule(const Config& c, int N_sim, int Nmax_steps) {
  FitSchedule s;
  s.N_loops = c.N_loops_FF;
  s.Temp_ini = c.Temp_ini_FF;
  s.Temp_fin = c.Temp_fin_FF;
  s.fini_eps = c.fini_eps_FF;
  s.ffin_eps = c.ffin_eps_FF;
  s.R_ini = c.R_ini_FF;
  s.R_fin = c.R_fin_FF;
  s.N_sim = N_sim;
  s.Nmax_steps = Nmax_steps;
  s.i_Worst2Best = c.i_Worst2Best_FF;
  return s;
}

FitSchedule refit_schedule(const Config& c, int N_sim, int Nmax_steps) {
  return final_temperature_loop(c, c.R_fin_FF, N_sim, Nmax_steps);
}

FitSchedule burn_in_schedule(const Config& c, int N_sim, int Nmax_steps) {
  return final_temperature_loop(c, c.R_BI, N_sim, Nmax_steps);
}

FitSchedule freeze_in_schedule(const Config& c, int N_sim) {
  FitSchedule s;
  s.N_loops = 1;
  s.Temp_ini = s.Temp_fin = 1.0f;
  s.fini_eps = s.ffin_eps = c.ffin_eps_FF;
  s.R_ini = s.R_fin = c.R_BI;
  s.N_sim = N_sim;
  s.Nmax_steps = kPosteriorStepCeiling;
  s.i_Worst2Best = 0;
  return s;
}

FitSchedule pdf_sampling_schedule(const FitSchedule& freeze_in, int N_FreezeIn) {
  FitSchedule s = freeze_in;
  // Temperature, step divisors and N_sim stay those of the freeze-in; only the threshold and the
  // step limit are replaced.
  s.R_ini = s.R_fin = 0.1f;
  s.Nmax_steps = pdf_sampling_limit(N_FreezeIn);
  return s;
}

FitSchedule reduced_base_schedule(const Config& c, int N_par) {
  FitSchedule s;
  s.N_loops = c.N_loops_EX0s;
  s.Temp_ini = c.Temp_ini_EX0s;
  s.Temp_fin = c.Temp_fin_EX0s;
  s.fini_eps = c.fini_eps_EX0s;
  s.ffin_eps = c.ffin_eps_EX0s;
  s.R_ini = c.R_ini_EX0s;
  s.R_fin = c.R_fin_EX0s;
  // Scaled step numbers are raised to the refit's own floor, so 0 is legal.
  const int lowest = reduced_base_scales_steps(c) ? 0 : 1;
  s.N_sim = stage_step_count(N_par, c.fN_sim_EX0s, "fN_sim_EX0s", lowest);
  s.Nmax_steps = stage_step_count(N_par, c.fNmax_steps_EX0s, "fNmax_steps_EX0s", lowest);
  s.i_Worst2Best = c.i_Worst2Best_EX0s;
  return s;
}

bool first_fits_burned_in(float Temp_fin_FF, int i_GR_Method, float R_BI, float R_fin_FF) {
  // A larger R is looser: with R_BI 1.2 and R_fin_FF 1.1 the first fits were held to the stricter
  // test.
  return Temp_fin_FF <= 1.0f && i_GR_Method == 1 && R_BI >= R_fin_FF;
}

int reduced_base_minimum(int N_base, float fN_base_min) {
  const float product = static_cast<float>(N_base) * fN_base_min;
  // Compared before rounding, so that no value (NaN, huge) reaches a
  // conversion it cannot survive; no base is larger than the tables.
  if (!(product > 3.0f)) return 3;
  if (product >= static_cast<float>(Nb_max)) return Nb_max;
  // For 50 elements and a fraction of 0.25 the product 12.5 becomes 13.
  return std::max(3, static_cast<int>(std::lround(product)));
}

int freeze_in_steps(int N_steps_tot, int N_chains) {
  // 1000 steps over 12 chains give 83.3, cut to 83; N_chains must not be 0.
  return static_cast<int>(static_cast<float>(N_steps_tot) / static_cast<float>(N_chains));
}

int pdf_sampling_limit(int N_FreezeIn) {
  // Doubling in float avoids int overflow; 600000 gives 1200000 and is held to the ceiling.
  const float limit = 2.0f * static_cast<float>(N_FreezeIn);
  if (limit > static_cast<float>(kPosteriorStepCeiling)) return kPosteriorStepCeiling;
  return static_cast<int>(limit);
}

}  // namespace korvendal
