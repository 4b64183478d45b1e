#include "sampler/fit_loop.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <iostream>

#include "core/console.h"
#include "model/broadening.h"
#include "model/chi2.h"
#include "model/fast_chi2.h"
#include "model/synthesis.h"
#include "sampler/annealing_schedule.h"
#include "sampler/chain_reseeding.h"
#include "sampler/chains.h"
#include "sampler/extinction_grid.h"
#include "sampler/fast_chi2_check.h"
#include "sampler/fit_log.h"
#include "sampler/kinematics_refit.h"
#include "sampler/sampler_scratch.h"
#include "textio/format.h"
#include "textio/free_format.h"

namespace korvendal {
namespace {

void say(const char* text) {
  static constexpr Format kText("(a)");
  write(console(), kText, text);
}

// Everything one call works with: its arguments and the values of the
// current loop.
struct FitLoopRun {
  FitState& st;
  FitLoopScratch& w;
  int i_verbose;
  int& idum;
  const FitSchedule& schedule;
  const KinematicLimits& limits;
  BestModel& best;
  StageOutcome& outcome;
  int Nl_eff;
  int i_LogAgeZMass;
  int N_par;
  ChainState& chains;
  int N_chains;
  int IsKinFixed;
  StepSink* steps;

  // The current loop.
  int i_loop = 0;
  float Temp = 0.0f;
  float R_Threshold = 0.0f;
  float eff = 0.0f;
  int N_steps = 0;
  int bf_flag = 0;
  float chi2_best = 0.0f;
  float accepted_steps = 0.0f;  // over all loops

  int N_base() const { return st.base.N_base; }
  int iYAV() const { return N_par - 2; }
  float energy(const float* par) { return 0.5f * fpar_vfchi2(st, N_par, par, 0); }
};

// f_base = f_obase broadened to (v0, vd).
void broaden_base(FitState& st, float v0, float vd) {
  const int Nl = st.obs.Nl_obs;
  const float* l = st.obs.l_obs.data();
  gausssmooth_many(st, Nl, l, st.base.N_base, from_base_table(st.obase.f_obase.data()), v0, vd, st.n_gauss, Nl, l,
                   into_base_table(st.base.f_base.data()));
}

// f_base = f_obase over the pixels of the fit grid, all elements.
void restore_unbroadened_base(FitState& st) {
  const auto first = st.obase.f_obase.begin();
  std::copy(first, first + static_cast<std::ptrdiff_t>(Nb_max) * st.obs.Nl_obs, st.base.f_base.begin());
}

void copy_vector(const float* from, float* to, int n) { std::copy(from, from + n, to); }

void split_global_best(FitLoopRun& r) {
  float fn = 0.0f;
  unpack_par2xavyavfn(r.N_par, r.chains.Gpar_min.data(), r.best.x.data(), r.best.AV, r.best.YAV, fn);
}

// Once a fit has needed a series expanded away from 0, each rebuild of the
// terms expands it about the best point, where the chains are.
void centre_series_at_best(FitLoopRun& r) {
  if (extinction_series_centred(r.st)) centre_extinction_series(r.st, r.best.AV, r.best.AV + r.best.YAV);
}

void rebuild_fast_terms_at_entry(FitLoopRun& r) {
  if (r.i_verbose > 0) say("[Fit_Devuduz] Computing RC-terms ...");
  centre_series_at_best(r);
  calc_rc_terms(r.st);
  if (r.i_verbose > 0) say("[Fit_Devuduz] ... RC-terms computed!");
}

// The chain minima and the global best restart from the current positions.
void restart_minima(FitLoopRun& r) {
  ChainState& c = r.chains;
  for (int ic = 0; ic < r.N_chains; ++ic) {
    copy_vector(c.chainpar.chain(ic), c.cpar_min.chain(ic), r.N_par);
    c.CEne_min[ic] = r.energy(c.chainpar.chain(ic));
  }
  // The first chain is taken as it is, so that the best point always
  // belongs to this stage, whatever the sign of its energy.
  if (r.N_chains < 1) return;
  copy_vector(c.cpar_min.chain(0), c.Gpar_min.data(), r.N_par);
  c.GE_min = c.CEne_min[0];
  for (int ic = 1; ic < r.N_chains; ++ic) {
    if (c.GE_min > c.CEne_min[ic]) {
      copy_vector(c.cpar_min.chain(ic), c.Gpar_min.data(), r.N_par);
      c.GE_min = c.CEne_min[ic];
    }
  }
}

void enter(FitLoopRun& r) {
  static constexpr Format kSmoothing("(a,2(a,f9.3),a)");
  FitState& st = r.st;
  st.goldensearch_aux.v0_golden = r.best.v0;
  st.goldensearch_aux.vd_golden = r.best.vd;
  r.outcome.N_steps_tot = 0;
  r.outcome.eff_fit = 0.0f;
  stage_step_sizes(st.parlimits.par_low.data(), st.parlimits.par_upp.data(), r.N_par,
                   r.schedule.fini_eps, r.schedule.ffin_eps, r.w.eps_ini.data(), r.w.eps_fin.data());

  if (st.IsThisAnFXKFit == 1 && r.IsKinFixed != 1)
    write_free(console(), "[Fit_Devuduz] BUG/PROBLEM! IsThisAnFXKFit = ", st.IsThisAnFXKFit,
               "but IsKinFixed = ", r.IsKinFixed);

  // A fixed-kinematics fit has its base broadened once and for all.
  if (st.IsThisAnFXKFit != 1) {
    GoldensearchAuxRecord& g = st.goldensearch_aux;
    g.Nl_golden = st.obs.Nl_obs;
    std::copy(st.obs.l_obs.begin(), st.obs.l_obs.begin() + st.obs.Nl_obs, g.l_golden.begin());
    if (r.i_verbose > 0)
      write(console(), kSmoothing, "[Fit_Devuduz] Smoothing base to", " v0 = ", r.best.v0, "  & vd = ",
            r.best.vd, " km/s...");
    broaden_base(st, r.best.v0, r.best.vd);
    if (r.i_verbose > 1) say("[Fit_Devuduz] ... done!");
  }
  rebuild_fast_terms_at_entry(r);
  restart_minima(r);
  split_global_best(r);
}

// From the second loop on the kinematics may have moved: broaden the base
// again, choose the series length for the current extinctions and rebuild
// the fast terms.
void rebroaden(FitLoopRun& r) {
  static constexpr Format kResmoothing("(a,2(f9.3),a)");
  FitState& st = r.st;
  if (r.i_verbose > 0)
    write(console(), kResmoothing, "[Fit_Devuduz] REsmoothing base to ", r.best.v0, r.best.vd, " km/s...");
  broaden_base(st, r.best.v0, r.best.vd);
  if (r.i_verbose > 0) {
    say("[Fit_Devuduz] ...done!");
    say("[Fit_Devuduz] Computing RC-terms ...");
  }
  st.rc_av_stuff.NRC_AV = extinction_series_length(r.best.AV, r.best.YAV, st.yav_stuff.N_YAV_components,
                                                   st.rc_av_stuff.NRC_AV_Default);
  centre_series_at_best(r);
  calc_rc_terms(st);
  if (r.i_verbose > 0) say("[Fit_Devuduz] ... RC-terms re-computed!");
}

// Energies from the terms now in use: the series or the base may have changed.
void reevaluate_energies(FitLoopRun& r) {
  ChainState& c = r.chains;
  for (int ic = 0; ic < r.N_chains; ++ic) {
    c.CEne_min[ic] = r.energy(c.cpar_min.chain(ic));
    r.w.E_chain[ic] = r.energy(c.chainpar.chain(ic));
  }
  c.GE_min = r.energy(c.Gpar_min.data());
}

void apply_schedule(FitLoopRun& r) {
  const FitSchedule& s = r.schedule;
  const float f = schedule_fraction(r.i_loop, s.N_loops);
  r.Temp = scheduled_value(s.Temp_ini, s.Temp_fin, f);
  r.R_Threshold = scheduled_value(s.R_ini, s.R_fin, f);
  for (int k = 0; k < r.N_par; ++k) r.w.eps[k] = scheduled_value(r.w.eps_ini[k], r.w.eps_fin[k], f);
  if (r.st.yav_stuff.N_YAV_components == 0) r.w.eps[r.iYAV()] = 0.0f;
}

void run_chains(FitLoopRun& r) {
  scubiducadevoce(r.st, r.idum, r.N_par, r.N_chains, r.schedule.N_sim, r.schedule.Nmax_steps, r.Temp,
                  r.R_Threshold, r.i_verbose, r.outcome.IsBurnInOver, r.chains, r.w.E_chain.data(), r.w.eps.data(),
                  r.eff, r.N_steps, r.w.plast_min.data(), r.w.plast_max.data(), r.steps);
}

void polish_extinctions(FitLoopRun& r) {
  static constexpr Format kDone("(a,i2)");
  if (r.i_verbose > 1) say("[Fit_Devuduz] Starting BruteForce AV/YAV ...");
  r.bf_flag = extinction_grid_search(r.st, r.N_par, r.N_chains, r.w.eps.data(), r.chains);
  if (r.i_verbose > 1) write(console(), kDone, "[Fit_Devuduz] ... done! ", r.bf_flag);
}

// The global best is the lowest chain minimum unless it is lower still; on
// ties the later chain wins.
void take_global_best(FitLoopRun& r) {
  ChainState& c = r.chains;
  for (int ic = 0; ic < r.N_chains; ++ic) {
    if (c.GE_min >= c.CEne_min[ic]) {
      copy_vector(c.cpar_min.chain(ic), c.Gpar_min.data(), r.N_par);
      c.GE_min = c.CEne_min[ic];
    }
  }
  split_global_best(r);
}

void count_steps(FitLoopRun& r) {
  const long long total =
      static_cast<long long>(r.outcome.N_steps_tot) + static_cast<long long>(r.N_chains) * r.N_steps;
  r.outcome.N_steps_tot = static_cast<int>(std::min<long long>(total, INT_MAX));
  r.accepted_steps =
      r.accepted_steps + static_cast<float>(r.N_steps) * (static_cast<float>(r.N_chains) * r.eff);
}

void reseed(FitLoopRun& r) {
  static constexpr Format kTrick("(a,a)");
  const bool brought_in = reseed_chains(r.chains, r.N_par, r.N_chains, r.schedule.i_Worst2Best, r.w.E_chain.data());
  if (brought_in && r.i_verbose > 1)
    write(console(), kTrick, "[Fit_Devuduz] GEmin NOT among the CEne_mins!", " Worst2Best trick applied.");
}

void refit_kinematics_of_best(FitLoopRun& r) {
  FitState& st = r.st;
  if (r.i_verbose > 1) say("[Fit_Devuduz] Starting Re-fit of v0 & vd...");
  // The searches broaden the model themselves: they need it unbroadened.
  restore_unbroadened_base(st);
  update_av_array(st, r.N_base(), r.best.AV, r.best.YAV, r.w.AV_base.data());
  calc_fsyn(st, r.best.x.data(), r.w.AV_base.data(), st.goldensearch_aux.f_golden.data());
  r.chi2_best = refit_kinematics(st, r.limits);
  if (r.i_verbose > 1) say("[Fit_Devuduz] ...done!");
}

void log_loop(FitLoopRun& r) {
  FitState& st = r.st;
  float* AV_base = r.w.AV_base.data();
  float* f_syn = r.w.f_syn.data();
  update_av_array(st, r.N_base(), r.best.AV, r.best.YAV, AV_base);
  LoopReport report;
  if (r.IsKinFixed == 1) {
    report.chi2_red = 2.0f * r.chains.GE_min / static_cast<float>(r.Nl_eff);
    calc_fsyn(st, r.best.x.data(), AV_base, f_syn);
  } else {
    report.chi2_red = r.chi2_best / static_cast<float>(r.Nl_eff);
    kcalc_fsyn(st, st.obs.Nl_obs, r.best.x.data(), AV_base, r.best.v0, r.best.vd, f_syn);
  }
  report.i_loop = r.i_loop;
  report.Temp = r.Temp;
  report.eps_first = r.w.eps[0];
  report.N_steps_tot = r.outcome.N_steps_tot;
  report.adev = f_adev(st, f_syn);
  report.eff = r.eff;
  report.v0 = r.best.v0;
  report.vd = r.best.vd;
  report.sum = 100.0f * sum_of_x(r.best.x.data(), r.N_base());
  report.AV = r.best.AV;
  report.YAV = r.best.YAV;
  report.x = r.best.x.data();
  report.AV_base = AV_base;
  report.Nl_eff = r.Nl_eff;
  report.i_LogAgeZMass = r.i_LogAgeZMass;
  report.bf_flag = r.bf_flag;
  write_loop_log(console(), st, report);
}

void run_loop(FitLoopRun& r) {
  if (r.i_loop > 1 && r.IsKinFixed != 1) rebroaden(r);
  check_fast_chi2(r.st, r.i_loop, r.best.x.data(), r.best.AV, r.best.YAV, r.i_verbose);
  reevaluate_energies(r);
  apply_schedule(r);
  run_chains(r);
  polish_extinctions(r);
  take_global_best(r);
  count_steps(r);
  reseed(r);
  if (r.IsKinFixed != 1) refit_kinematics_of_best(r);
  r.best.v0 = r.st.goldensearch_aux.v0_golden;
  r.best.vd = r.st.goldensearch_aux.vd_golden;
  if (r.i_verbose > 0) log_loop(r);
}

}  // namespace

void fit_devuduz(FitState& st, int i_verbose, int& idum, const FitSchedule& schedule,
                 const KinematicLimits& limits, BestModel& best, StageOutcome& outcome, int Nl_eff,
                 int i_LogAgeZMass, int N_par, ChainState& chains, int N_chains, int IsKinFixed,
                 StepSink* steps) {
  FitLoopRun r{st,     st.sampler_scratch->fit_loop, i_verbose, idum,  schedule, limits,  best,
               outcome, Nl_eff, i_LogAgeZMass,              N_par,     chains, N_chains, IsKinFixed, steps};
  enter(r);
  for (r.i_loop = 1; r.i_loop <= schedule.N_loops; ++r.i_loop) run_loop(r);
  // A stage without steps has no acceptance to report.
  outcome.eff_fit = outcome.N_steps_tot > 0 ? r.accepted_steps / static_cast<float>(outcome.N_steps_tot) : 0.0f;
  // The base is handed back unbroadened, whatever the kind of fit and even
  // when no loop ran after the entry broadened it.
  restore_unbroadened_base(st);
}

}  // namespace korvendal
