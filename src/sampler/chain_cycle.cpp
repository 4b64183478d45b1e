/*
 * Closes a cycle of the annealed chains and decides whether the call goes on. end_cycle first
 * brings the chain minima up to date, lets minima and averages compete for the global best, and
 * tunes the step sizes from the cycle's acceptance; only then does it test convergence and the
 * step limit. If neither ends the call, the ratios from that test pick the worst parameter and
 * widen lagging steps. The parts communicate through the ChainCall and the sampler's scratch
 * block, so their order matters.
 */
#include "sampler/chain_cycle.h"

#include <algorithm>
#include <cmath>
#include <iostream>

#include "core/console.h"
#include "sampler/chain_report.h"
#include "sampler/convergence.h"
#include "sampler/sampler_scratch.h"
#include "textio/free_format.h"

namespace korvendal {

namespace {

void take_as_global_best(ChainCall& c, const float* par, float E) {
  std::copy_n(par, c.N_par, c.Gpar_min);
  c.GE_min = E;
}

// The chain minima, then the chain averages, then the mean of the averages
// compete for the global best; on ties the earlier candidate stays.
void update_global_best(ChainCall& c) {
  FitState& st = c.st;
  auto& s = *st.sampler_scratch;
  for (int ic = 0; ic < c.N_chains; ++ic) {
    if (c.GE_min > c.CEne_min[ic]) take_as_global_best(c, c.cpar_min.chain(ic), c.CEne_min[ic]);
  }
  for (int ic = 0; ic < c.N_chains; ++ic) {
    // The averages carry no stored energy, so it is computed here before the comparison.
    const float E = chain_energy(st, c.N_par, s.cpar_ave.chain(ic), 0);
    if (c.GE_min > E) take_as_global_best(c, s.cpar_ave.chain(ic), E);
  }
  // Gpar_ave is filled even when it does not win, as the exit report prints it.
  for (int k = 0; k < c.N_par; ++k) {
    float sum = 0.0f;
    for (int ic = 0; ic < c.N_chains; ++ic) sum += s.cpar_ave(k, ic);
    c.Gpar_ave[k] = sum / static_cast<float>(c.N_chains);
  }
  const float E = chain_energy(st, c.N_par, c.Gpar_ave, 0);
  if (c.GE_min > E) take_as_global_best(c, c.Gpar_ave, E);
}

// A scale a' may be taken only while no parameter's step a' * eps exceeds a
// fifth of its range.
bool scale_within_limits(const ChainCall& c, float a_new) {
  const auto& s = *c.st.sampler_scratch;
  const auto& lim = c.st.parlimits;
  for (int k = 0; k < c.N_par; ++k) {
    // The negated <= also refuses a NaN scale. With range 1 and eps 0.05, a scale of 3 passes
    // (0.15) and 5 fails (0.25).
    if (!(a_new * s.eps[k] <= (lim.par_upp[k] - lim.par_low[k]) / 5.0f)) return false;
  }
  return true;
}

void adapt_step_scale(ChainCall& c) {
  auto& s = *c.st.sampler_scratch;
  const auto& tp = c.st.ziruv_technicalparameters;
  if (tp.i_AdaptAlpha == 1) {
    // One common scale: the mean acceptance drives it and a[0] stands for all chains, so the new
    // value is written to each of them.
    const float e = mean_of(s.eff_chain.data(), c.N_chains);
    const float a_new = step_scale_factor(e, tp.eff_target, tp.alpha_base) * s.a[0];
    if (scale_within_limits(c, a_new)) std::fill_n(s.a.begin(), c.N_chains, a_new);
  } else if (tp.i_AdaptAlpha == 2) {
    for (int ic = 0; ic < c.N_chains; ++ic) {
      const float a_new = step_scale_factor(s.eff_chain[ic], tp.eff_target, tp.alpha_base) * s.a[ic];
      if (scale_within_limits(c, a_new)) s.a[ic] = a_new;
    }
  }
}

// The extinction steps follow their own acceptance, which can differ much
// from that of the light fractions.
void adapt_extinction_steps(ChainCall& c) {
  auto& s = *c.st.sampler_scratch;
  const auto& tp = c.st.ziruv_technicalparameters;
  const auto& lim = c.st.parlimits;
  // Without an evaluated extinction move there is no acceptance to measure, and the division below
  // would be 0/0.
  if (tp.i_AdaptEpsAV != 1 || c.n_AVmoves == 0) return;
  const float e_AV = 1.0f - static_cast<float>(c.n_AVrej) / static_cast<float>(c.n_AVmoves);
  const float f = step_scale_factor(e_AV, tp.eff_target, tp.alpha_base);
  const float a_bar = mean_step_scale(c);
  auto adapt = [&](int j) {
    // The strict comparison leaves a parameter with coinciding limits alone, since 0 > 0 is false.
    if ((lim.par_upp[j] - lim.par_low[j]) / 5.0f > f * a_bar * s.eps[j]) s.eps[j] *= f;
  };
  adapt(c.iAV);
  if (c.st.yav_stuff.N_YAV_components > 0) adapt(c.iYAV);
}

int worst_parameter(const ChainCall& c, int N_par_GR) {
  const auto& R_j = c.st.sampler_scratch->R_j;
  int worst = 0;
  for (int j = 1; j < N_par_GR; ++j) {
    // Strict, so the lowest index wins a tie.
    if (R_j[j] > R_j[worst]) worst = j;
  }
  return worst;
}

// A parameter whose ratio stands far above the mean has chains that do not
// reach one another: its step grows, within the bound of a fifth of its range.
void rescale_lagging_steps(ChainCall& c, int N_par_GR, float a_bar) {
  auto& s = *c.st.sampler_scratch;
  const auto& tp = c.st.ziruv_technicalparameters;
  const auto& lim = c.st.parlimits;
  if (tp.i_RescaleEps != 1) return;
  for (int j = 0; j < N_par_GR; ++j) {
    if (!(s.R_j[j] / c.R_mean > 3.0f)) continue;
    const float eps_new = s.eps[j] * tp.fac_RescaleEps;
    if ((lim.par_upp[j] - lim.par_low[j]) / 5.0f > eps_new * a_bar) {
      // Logged before the assignment, while s.eps[j] still holds the old step.
      write_free(console(), " ????Re-scaled eps_j: ", j + 1, s.eps[j], eps_new, s.R_j[j], c.R_mean);
      s.eps[j] = eps_new;
    }
  }
}

}  // namespace

float step_scale_factor(float e, float eff_target, float alpha_base) {
  const float t = eff_target;
  // The exponent runs from -1 at e = 0 through 0 at the target to 1 at e = 1. With alpha_base 2
  // and target 0.25, e = 0 halves the scale, 0.625 multiplies it by 1.41 and 1 doubles it.
  if (e < t) return std::pow(alpha_base, (e - t) / t);
  return std::pow(alpha_base, (e - t) / (1.0f - t));
}

bool end_cycle(ChainCall& c, int& IsBurnInOver) {
  FitState& st = c.st;
  auto& s = *st.sampler_scratch;
  const auto& tp = st.ziruv_technicalparameters;

  // After a change of series length the stored minima belong to another approximation, so they are
  // recomputed from their vectors before update_global_best compares them.
  if (st.rc_av_stuff.NRC_AV != c.NRC_saved) {
    for (int ic = 0; ic < c.N_chains; ++ic) c.CEne_min[ic] = chain_energy(st, c.N_par, c.cpar_min.chain(ic), 0);
    c.NRC_saved = st.rc_av_stuff.NRC_AV;
  }
  update_global_best(c);
  adapt_step_scale(c);
  adapt_extinction_steps(c);

  const int N_par_GR = tp.N_par_GR;
  int soft = 0;
  int hard = 0;
  calc_gr_r(c.N_steps, c.N_chains, N_par_GR, s.cpar_ave, s.cpar_var, c.R_Threshold, s.R_j.data(), c.R_mean, soft,
            hard);
  const bool converged = (tp.i_GR_Method == 1) ? hard == 1 : soft == 1;
  // Tested before the step limit, so chains that converge in the very cycle that passes the limit
  // still count as burned in.
  if (converged) {
    IsBurnInOver = 1;
    if (c.i_verbose > 0) write_burn_in_over(c);
    return true;
  }
  if (c.N_steps > c.Nmax_steps) {
    IsBurnInOver = 0;
    if (c.i_verbose == 1) write_no_convergence(c);
    return true;
  }

  const float a_bar = mean_step_scale(c);
  // Needs the ratios of the test above, and must precede write_cycle_line, which uses j_worst as
  // an index.
  c.j_worst = worst_parameter(c, N_par_GR);
  rescale_lagging_steps(c, N_par_GR, a_bar);
  if (c.i_verbose >= 2) write_cycle_line(c, a_bar);
  return false;
}

}  // namespace korvendal
