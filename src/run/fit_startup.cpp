/*
 * Prepares a galaxy's fit before its first sampling stage: starting kinematics, parameter limits,
 * starting chains, move settings and step numbers. A parameter vector holds N_base light
 * fractions, then AV, YAV and fn, so N_par is N_base + 3 and the limits, chains and move tables
 * share that order. fit_startup runs the steps in sequence on the shared fit state and the
 * galaxy's record; the remaining functions give the checks and parameter counts around it. Bad
 * input ends in an exception, not a return code.
 */
#include "run/fit_startup.h"

#include <algorithm>
#include <iostream>
#include <string>

#include "core/console.h"
#include "core/errors.h"
#include "model/broadening.h"
#include "model/chi2.h"
#include "model/synthesis.h"
#include "sampler/population_vector.h"
#include "sampler/random.h"
#include "sampler/sampler_scratch.h"
#include "textio/format.h"
#include "textio/free_format.h"

namespace korvendal {

namespace {

// The fixed-kinematics flag is kept twice, in g and in st, and both are reset first so that a
// previous galaxy's FXK setting can't carry over.
void set_starting_kinematics(FitState& st, GalaxyFit& g, std::string_view fit_mode) {
  g.best.v0 = g.row.v0_ini;
  g.best.vd = g.row.vd_ini;
  g.IsKinFixed = 0;
  st.IsThisAnFXKFit = 0;
  if (fit_mode == "FXK") {
    g.IsKinFixed = 1;
    st.IsThisAnFXKFit = 1;
  }
}

void broaden_fixed_kinematics_base(FitState& st, GalaxyFit& g) {
  static constexpr Format kSmoothing("(a,2(a,f9.3),a)");
  static constexpr Format kDone("(a)");
  const bool verbose = g.config.i_verbose_main > 0;
  if (verbose)
    write(console(), kSmoothing, "[MAIN] FXK-fit: Smoothing base to", " v0 = ", g.best.v0, "  & vd = ", g.best.vd,
          " km/s... once and for all!");
  broaden_base_once(st, g.best.v0, g.best.vd);
  if (verbose) write(console(), kDone, "[MAIN] FXK-fit: ... done!");
}

// The flat start of chain 1, whatever the limits.
void place_first_chain(int N_base, float* par) {
  // With 4 elements each fraction starts at 0.25, which agrees with the fn of 1 stored last.
  const float x_flat = 1.0f / static_cast<float>(N_base);
  for (int j = 0; j < N_base; ++j) par[j] = x_flat;
  par[N_base] = 0.0f;
  par[N_base + 1] = 0.0f;
  par[N_base + 2] = 1.0f;
}

// A range with equal ends gives exactly that value but still calls the generator, so fixing a
// parameter doesn't remove its draw from the sequence.
float draw_in(const StartRange& r, RandomState& random, int& idum) {
  return r.from + ran2(random, idum) * (r.to - r.from);
}

// The draw order (fn, population vector, AV, YAV) is part of the random
// stream every later fit depends on.
void draw_random_chain(int N_base, float xmax_PopVector, const StartingRanges& ranges, RandomState& random,
                       int& idum, float* par) {
  // fn comes first because it scales the fractions below, and the same value is stored in the last
  // slot to stay consistent with them.
  const float fn = draw_in(ranges.fn, random, idum);
  generate_popvector(random, idum, N_base, xmax_PopVector, par);
  for (int j = 0; j < N_base; ++j) par[j] = par[j] * fn;
  par[N_base] = draw_in(ranges.AV, random, idum);
  par[N_base + 1] = draw_in(ranges.YAV, random, idum);
  par[N_base + 2] = fn;
}

}  // namespace

// Replaces st.base.f_base by its broadened form, using st.obase.f_obase as the work table. The
// unbroadened base is lost, so a second call on the same base would broaden it twice.
void broaden_base_once(FitState& st, float v0, float vd) {
  const int Nl = st.obs.Nl_obs;
  const int N_base = st.base.N_base;
  const float* l = st.obs.l_obs.data();
  gausssmooth_many(st, Nl, l, N_base, from_base_table(st.base.f_base.data()), v0, vd, st.n_gauss, Nl, l,
                   into_base_table(st.obase.f_obase.data()));
  // The result is copied back one wavelength at a time, N_base values per row; the max turns a
  // negative count into an empty copy.
  for (int i = 0; i < Nl; ++i) {
    const auto row = st.obase.f_obase.begin() + base_index(0, i);
    std::copy(row, row + std::max(N_base, 0), st.base.f_base.begin() + base_index(0, i));
  }
}

// Only warns: values outside the limits are kept and the fit goes on. Values equal to a limit pass
// silently.
void warn_starting_kinematics(const Config& c, float v0, float vd) {
  if (v0 < c.v0_low || v0 > c.v0_upp || vd < c.vd_low || vd > c.vd_upp) {
    write_free(console(), " [MAIN] Your initial v0/vd values exceed the", "_low -> _upp  values in the config file!! ");
    write_free(console(), "        I hope you know what you are doing!");
  }
}

void set_box_limits(FitState& st, const Config& c) {
  const int N_base = st.base.N_base;
  ParlimitsRecord& p = st.parlimits;
  // A single element may carry all the light, so each fraction's upper limit is that of their sum,
  // fn_upp.
  for (int j = 0; j < N_base; ++j) {
    p.par_low[j] = 0.0f;
    p.par_upp[j] = c.fn_upp;
  }
  p.par_low[N_base] = c.AV_low;
  p.par_upp[N_base] = c.AV_upp;
  // Without YAV components both limits become 0, which pins the unused parameter.
  const bool has_yav = st.yav_stuff.N_YAV_components != 0;
  p.par_low[N_base + 1] = has_yav ? c.YAV_low : 0.0f;
  p.par_upp[N_base + 1] = has_yav ? c.YAV_upp : 0.0f;
  p.par_low[N_base + 2] = c.fn_low;
  p.par_upp[N_base + 2] = c.fn_upp;
}

// Narrows the configured limits to a moderate region for the random starts. Limits of 0.5 to 2 on
// fn, for example, give starts between 0.9 and 1.1, and a negative AV_low is raised to 0. YAV
// keeps the default range of StartingRanges when there are no YAV components.
StartingRanges starting_ranges(const Config& c, int N_YAV_components) {
  StartingRanges r;
  r.fn = {std::max(c.fn_low, 0.9f), std::min(c.fn_upp, 1.1f)};
  r.AV = {std::max(c.AV_low, 0.0f), c.AV_upp};
  if (N_YAV_components != 0) r.YAV = {std::max(c.YAV_low, 0.0f), std::min(c.YAV_upp, 1.0f)};
  return r;
}

void place_starting_chains(int N_base, int N_chains, float xmax_PopVector, const StartingRanges& ranges,
                           RandomState& random, int& idum, ChainTable& chainpar) {
  place_first_chain(N_base, chainpar.chain(0));
  // Chains are filled in index order from one random stream, so changing this order changes every
  // random start. Chain 0 takes no draws.
  for (int ic = 1; ic < N_chains; ++ic) {
    draw_random_chain(N_base, xmax_PopVector, ranges, random, idum, chainpar.chain(ic));
  }
}

void set_help_moves(FitState& st, const Config& c) {
  const int N_base = st.base.N_base;
  const int N_par = N_base + 3;
  ZiruvTechnicalParameters& z = st.ziruv_technicalparameters;
  // The loop fills every slot with the population-vector setting; AV and YAV are overwritten
  // afterwards, so it must come first. fn keeps the population-vector setting.
  for (int k = 0; k < N_par; ++k) {
    z.i_HelpParMove2Average[k] = c.i_HelpPopVectorMove2Average;
    z.prob_HelpParMove2Average[k] = c.prob_HelpPopVectorMove2Average;
  }
  z.i_HelpParMove2Average[N_base] = c.i_HelpAVYAVMove2Average;
  z.prob_HelpParMove2Average[N_base] = c.prob_HelpAVYAVMove2Average;
  const bool has_yav = st.yav_stuff.N_YAV_components != 0;
  z.i_HelpParMove2Average[N_base + 1] = has_yav ? c.i_HelpAVYAVMove2Average : 0;
  z.prob_HelpParMove2Average[N_base + 1] = has_yav ? c.prob_HelpAVYAVMove2Average : 0.0f;
}

// Counts the fractions and AV, plus YAV when present, but not fn, which is the fractions' sum. Ten
// elements give 11, or 12 with YAV.
int convergence_parameter_count(int N_base, int N_YAV_components) {
  return N_YAV_components > 0 ? N_base + 2 : N_base + 1;
}

FreeParameters free_parameters(const Config& c, int N_base, int N_YAV_components, std::string_view fit_mode) {
  FreeParameters f;
  f.elements = N_base;
  // Equal limits leave no room to move, so such a parameter isn't counted as free.
  f.AV = c.AV_low < c.AV_upp;
  f.YAV = N_YAV_components > 0 && c.YAV_low < c.YAV_upp;
  f.kinematics = fit_mode != "FXK";
  return f;
}

std::string too_few_pixels_reason(int Nl_eff, const FreeParameters& free) {
  std::string made_of = std::to_string(free.elements) + (free.elements == 1 ? " base element" : " base elements");
  if (free.AV) made_of += ", AV";
  if (free.YAV) made_of += ", YAV";
  if (free.kinematics) made_of += ", v0, vd";
  return "## ATT: Nl_eff = " + std::to_string(Nl_eff) + " is fewer than the " + std::to_string(free.count()) +
         " free parameters of the fit\n## free parameters: " + made_of + "\n";
}

// Tests the flat start in chain 0 with the kinematics in g.best, so it needs the chains and
// kinematics that fit_startup sets. It overwrites the model scratch arrays. With no effective
// pixels it returns without testing.
void require_data_dependent_start(FitState& st, GalaxyFit& g) {
  if (g.Nl_eff <= 0) return;
  ModelScratch& m = st.model_scratch;
  par_to_model_inputs(st, st.base.N_base + 3, g.chains.chainpar.chain(0), m.x_par.data(), m.AV_base_par.data());
  const float chi2 = fk_chi2(st, m.x_par.data(), m.AV_base_par.data(), g.best.v0, g.best.vd);
  if (chi2 == 0.0f) {
    throw GalaxyAbandoned(chi2, "the starting model's chi-square is 0 over Nl_eff = " + std::to_string(g.Nl_eff) +
                                    " pixels: the weighted residuals underflow and no model would differ");
  }
}

// Turns a per-parameter factor into a whole step number, rounding down: 13 parameters and a factor
// of 0.5 give 6.5, hence 6. The range test is written as a negated conjunction so that a NaN also
// fails it.
int stage_step_count(int N_par, float factor, std::string_view factor_name, int lowest) {
  const float steps = static_cast<float>(N_par) * factor;
  // Both ends are exact in float; the product is truncated only once it is
  // known to lie between them.
  if (!(steps >= static_cast<float>(lowest) && steps <= static_cast<float>(kStageStepsMax))) {
    const std::string name(factor_name);
    write_free(console(), "[MAIN] Bad " + name + ": N_par * " + name + " =", steps,
               "(must be " + std::to_string(lowest) + " to " + std::to_string(kStageStepsMax) + ")");
    throw FatalStop("step number out of range: " + name);
  }
  return static_cast<int>(steps);
}

bool reduced_base_scales_steps(const Config& c) { return c.i_EX0sScaleSteps == 1; }

bool runs_reduced_base_refit(const Config& c, std::string_view fit_mode) {
  return fit_mode != "PDF" && c.N_loops_EX0s >= 1;
}

void fit_startup(FitState& st, GalaxyFit& g, std::string_view fit_mode) {
  const Config& c = g.config;
  const int N_base = st.base.N_base;
  const int N_par = N_base + 3;
  const int N_YAV_components = st.yav_stuff.N_YAV_components;

  // This must precede the broadening and the warning, which both read v0 and vd from g.best.
  set_starting_kinematics(st, g, fit_mode);
  if (g.IsKinFixed == 1) broaden_fixed_kinematics_base(st, g);
  warn_starting_kinematics(c, g.best.v0, g.best.vd);

  set_box_limits(st, c);
  place_starting_chains(N_base, c.N_chains, c.xmax_PopVector, starting_ranges(c, N_YAV_components),
                        st.sampler_scratch->random, g.idum, g.chains.chainpar);

  set_help_moves(st, c);
  ZiruvTechnicalParameters& z = st.ziruv_technicalparameters;
  z.N_par_GR = convergence_parameter_count(N_base, N_YAV_components);
  // The probability already in the state is raised to at least 5 / N_par_GR, so it must be stored
  // before this call. With N_par_GR at 20 the floor is 0.25, and a configured 0.1 becomes 0.25.
  const float prob_floor = 5.0f / static_cast<float>(z.N_par_GR);
  if (z.prob_MoveWorstPar < prob_floor) z.prob_MoveWorstPar = prob_floor;
  z.eff_target = c.eff_target_FF;
  z.i_GR_Method = c.i_GR_Method_FF;

  g.N_sim = stage_step_count(N_par, c.fN_sim_FF, "fN_sim_FF");
  g.Nmax_steps = stage_step_count(N_par, c.fNmax_steps_FF, "fNmax_steps_FF");
  // The refit's step numbers come from the same N_par; they are checked
  // now, where they will be used, so that no fit runs before a bad one
  // stops the galaxy.
  if (runs_reduced_base_refit(c, fit_mode)) {
    // With step scaling on, a product that truncates to 0 is accepted; otherwise at least one step
    // is required.
    const int lowest = reduced_base_scales_steps(c) ? 0 : 1;
    // The returned numbers are dropped; these calls serve only to throw on a bad factor.
    stage_step_count(N_par, c.fN_sim_EX0s, "fN_sim_EX0s", lowest);
    stage_step_count(N_par, c.fNmax_steps_EX0s, "fNmax_steps_EX0s", lowest);
  }
}

}  // namespace korvendal
