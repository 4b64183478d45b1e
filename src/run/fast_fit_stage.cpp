/*
 * Polishes the best point of the fit and feeds it back to the sampler's chains. The three
 * polishing entry points share one step, which works on g.best and sets g.fast_fit_polished. The
 * first two then overwrite one chain with the result; the last leaves the chains alone and does
 * nothing while that flag is set.
 */
#include "run/fast_fit_stage.h"

#include <algorithm>

#include "core/console.h"

#include "run/stage_fit.h"
#include "sampler/fast_fit.h"
#include "textio/format.h"
#include "textio/free_format.h"

namespace korvendal {

namespace {

PolishLimits polish_limits(const GalaxyFit& g) {
  const Config& c = g.config;
  PolishLimits lim;
  lim.AV_low = c.AV_low;
  lim.AV_upp = c.AV_upp;
  lim.YAV_low = c.YAV_low;
  lim.YAV_upp = c.YAV_upp;
  lim.kinematics = kinematic_limits(c);
  lim.kinematics_fixed = g.IsKinFixed == 1;
  lim.spread_dchi2 = c.fast_spread_dchi2;
  return lim;
}

void polish(FitState& st, GalaxyFit& g, const char* when) {
  const PolishReport r = polish_best_point(st, polish_limits(g), g.best);
  g.fast_fit_polished = true;
  if (g.config.i_verbose_main > 0) {
    write_free(console(), "[MAIN] Fast fit, polished", when, ": chi2 of the best fractions", r.chi2_start, "==>",
               r.chi2_min, " with", r.n_light_min, "elements;", r.full_solutions, "+", r.set_solutions, "solutions");
    if (g.config.fast_spread_dchi2 > 0.0f)
      write_free(console(), "[MAIN] Fast fit, fractions spread: chi2", r.chi2_min, "==>", r.chi2, " with", r.n_light,
                 "elements; ridge", r.spread_mu, ";", r.spread_solutions, "solutions");
  }
}

// The chain with the highest minimum is moved to the polished point.
void put_into_chains(const FitState& st, GalaxyFit& g) {
  const int N_base = st.base.N_base;
  const int N_par = N_base + 3;
  ChainState& c = g.chains;
  const int N_chains = g.config.N_chains;
  // Ties keep the lowest index: minima of 5, 9 and 9 choose chain 1. With a single chain, that
  // chain is replaced.
  int worst = 0;
  for (int ic = 1; ic < N_chains; ++ic)
    if (c.CEne_min[ic] > c.CEne_min[worst]) worst = ic;
  float* par = c.chainpar.chain(worst);
  // fn is rebuilt as the sum of the fractions, and the clamp below keeps the stored value inside
  // the configured fn limits.
  float fn = 0.0f;
  for (int j = 0; j < N_base; ++j) {
    par[j] = g.best.x[j];
    fn = fn + g.best.x[j];
  }
  par[N_par - 3] = g.best.AV;
  par[N_par - 2] = g.best.YAV;
  par[N_par - 1] = std::clamp(fn, g.config.fn_low, g.config.fn_upp);
  // The chain's own minimum and the global minimum get the same parameters, so all three records
  // agree on the polished point.
  std::copy_n(par, N_par, c.cpar_min.chain(worst));
  std::copy_n(par, N_par, c.Gpar_min.begin());
}

}  // namespace

bool fast_fit_selected(const GalaxyFit& g) { return g.config.i_FastFit == 1; }

void polish_after_first_fits(FitState& st, GalaxyFit& g) {
  polish(st, g, " after the first fits");
  put_into_chains(st, g);
}

void polish_after_clipping(FitState& st, GalaxyFit& g) {
  if (g.Ntot_cliped <= 0) return;
  polish(st, g, " after the clipping");
  put_into_chains(st, g);
}

void polish_before_results(FitState& st, GalaxyFit& g) {
  if (g.fast_fit_polished) return;
  polish(st, g, " after the last stage");
}

}  // namespace korvendal
