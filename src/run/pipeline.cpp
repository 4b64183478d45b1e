/*
 * Takes a prepared galaxy through its fitting stages, which hand their work on through the shared
 * FitState and GalaxyFit rather than through return values. The best model of the first fits
 * yields a synthetic spectrum, the clipping compares it with the observed one, and the clipped
 * count decides whether a refit follows. When the fast fit is selected, a polish replaces both
 * refit and burn-in. g.stage is updated along the way so that an abandoned galaxy can report where
 * it stopped.
 */
#include "run/pipeline.h"

#include <cmath>
#include <iostream>

#include "core/console.h"
#include "core/errors.h"
#include "input/clipping.h"
#include "input/prepared_input.h"
#include "model/synthesis.h"
#include "run/fast_fit_stage.h"
#include "run/galaxy_results.h"
#include "run/posterior_sampling.h"
#include "run/reduced_base_stage.h"
#include "run/stage_banners.h"
#include "run/stage_fit.h"
#include "run/stage_schedules.h"

namespace korvendal {

namespace {

bool verbose(const GalaxyFit& g) { return g.config.i_verbose_main > 0; }

// A stage must hand on a best model of finite numbers: anything else (a
// model that overflowed, a search that met an undefined chi-square) would
// reach the next stage or the result file as an answer.
void require_finite_best(const FitState& st, const GalaxyFit& g, float GE_min) {
  const BestModel& b = g.best;
  bool finite = std::isfinite(GE_min) && std::isfinite(b.AV) && std::isfinite(b.YAV) && std::isfinite(b.v0) &&
                std::isfinite(b.vd);
  // One NaN or infinite fraction among the N_base values is enough to abandon the galaxy.
  for (int j = 0; j < st.base.N_base; ++j) finite = finite && std::isfinite(b.x[j]);
  // The exception carries twice GE_min, which fit_in_memory() prints in the abort text; it can be
  // an ordinary number when a fraction or a kinematic value is what failed.
  if (!finite) throw GalaxyAbandoned(2.0f * GE_min, "the best model of the stage is not made of finite numbers");
}

void run_first_fits(FitState& st, GalaxyFit& g) {
  g.stage = "FF (first fits)";
  if (verbose(g)) write_first_fits_banner(console(), g.config, st.ziruv_technicalparameters.i_GR_Method);
  StageOutcome outcome;
  g.timing.FF = run_timed_stage_fit(st, g, first_fits_schedule(g.config, g.N_sim, g.Nmax_steps), outcome);
  require_finite_best(st, g, g.chains.GE_min);
  if (fast_fit_selected(g)) {
    // final_burn_in() is not reached on the fast path, so the burn-in flag has to be taken from
    // the first fits here.
    g.i_Burn_In_FLAG = outcome.IsBurnInOver;
    polish_after_first_fits(st, g);
  }
}

// The model of the best point of the first fits, which the clipping
// compares with the observed spectrum.
void compute_best_model(FitState& st, GalaxyFit& g) {
  // Must come first: the synthesis on the next line reads the AV_base values filled here.
  update_av_array(st, st.base.N_base, g.best.AV, g.best.YAV, g.AV_base.data());
  kcalc_fsyn(st, st.obs.Nl_obs, g.best.x.data(), g.AV_base.data(), g.best.v0, g.best.vd, g.f_syn.data());
}

void clip_against_best_model(FitState& st, GalaxyFit& g) {
  clip_spectrum(st, g.config.clip_method_option, g.f_syn.data(), g.config.sig_clip_threshold,
                st.prepared_input->f_mask.data(), g.NOl_eff, g.Nl_eff, g.Ntot_cliped, g.i_Clip_Bug_FLAG);
}

void refit_after_clipping(FitState& st, GalaxyFit& g) {
  // A count of zero or below leaves g.best as the first fits left it.
  if (g.Ntot_cliped <= 0) {
    if (verbose(g)) write_no_refit_line(console(), g.config, g.Ntot_cliped);
    return;
  }
  g.stage = "RF (re-fit after clipping)";
  const FitSchedule schedule = refit_schedule(g.config, g.N_sim, g.Nmax_steps);
  if (verbose(g))
    write_refit_banner(console(), g.config, g.Ntot_cliped, schedule, st.ziruv_technicalparameters.i_GR_Method);
  StageOutcome outcome;
  g.timing.RF = run_timed_stage_fit(st, g, schedule, outcome);
  // The new chains may have moved the best model, so an earlier polish no longer vouches for it.
  g.fast_fit_polished = false;
  require_finite_best(st, g, g.chains.GE_min);
}

void final_burn_in(FitState& st, GalaxyFit& g) {
  const Config& c = g.config;
  ZiruvTechnicalParameters& z = st.ziruv_technicalparameters;
  // The test needs the convergence method the first fits used, so it has to run before i_GR_Method
  // is overwritten for the burn-in below.
  if (first_fits_burned_in(c.Temp_fin_FF, z.i_GR_Method, c.R_BI, c.R_fin_FF)) {
    g.i_Burn_In_FLAG = 1;
    if (verbose(g)) write_burn_in_over_line(console());
    return;
  }
  g.stage = "BI (final burn-in)";
  z.i_GR_Method = c.i_GR_Method_BI;
  const FitSchedule schedule = burn_in_schedule(c, g.N_sim, g.Nmax_steps);
  if (verbose(g)) write_burn_in_banner(console(), schedule, z.i_GR_Method);
  StageOutcome outcome;
  g.timing.BI = run_timed_stage_fit(st, g, schedule, outcome);
  g.fast_fit_polished = false;
  require_finite_best(st, g, g.chains.GE_min);
  // The outcome is recorded, not acted on: the pipeline goes on even when the burn-in did not
  // converge.
  g.i_Burn_In_FLAG = outcome.IsBurnInOver;
}

}  // namespace

void run_fit_and_burn_in(FitState& st, GalaxyFit& g) {
  run_first_fits(st, g);
  compute_best_model(st, g);
  clip_against_best_model(st, g);
  if (fast_fit_selected(g)) {
    // The polish takes the place of the refit and the burn-in: it ends at
    // the exact minimum over the fractions, now with the clipped weights.
    g.stage = "fast fit (polish after clipping)";
    polish_after_clipping(st, g);
    return;
  }
  refit_after_clipping(st, g);
  final_burn_in(st, g);
}

void run_fit_pipeline(FitState& st, GalaxyFit& g, const GridHeader& run) {
  run_fit_and_burn_in(st, g);
  if (run.fit_mode == "PDF") {
    run_posterior_sampling(st, g);
    return;
  }
  // Called even when the refit below is switched off (N_loops_EX0s below 1), so that the component
  // count, saved kinematics and timing belong to this galaxy and not to an earlier one.
  prepare_reduced_base_stage(st, g);
  if (g.config.N_loops_EX0s >= 1) {
    g.stage = "EX0 (reduced-base refit)";
    run_reduced_base_stage(st, g);
    require_finite_best(st, g, g.chains_EX0s.GE_min);
    // The refit has replaced g.best, so the fast fit must polish again before the results are
    // written.
    g.fast_fit_polished = false;
  }
  if (fast_fit_selected(g)) {
    g.stage = "fast fit (polish)";
    polish_before_results(st, g);
  }
  g.stage = "results";
  finish_fitted_galaxy(st, g, run);
}

}  // namespace korvendal
