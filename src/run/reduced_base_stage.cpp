/*
 * Refits the galaxy on a reduced base, starting from copies of the main chains so that those stay
 * as the burn-in left them. The preparation has to run first, because it saves the kinematics that
 * the refit then overwrites in g.best.
 */
#include "run/reduced_base_stage.h"

#include <algorithm>
#include <iostream>

#include "core/console.h"
#include "run/clock.h"
#include "run/stage_banners.h"
#include "run/stage_fit.h"
#include "run/stage_schedules.h"
#include "sampler/reduced_base.h"

namespace korvendal {

void prepare_reduced_base_stage(const FitState& st, GalaxyFit& g) {
  // The fractions come first and three more parameters follow: a base of 45 components gives 48
  // values to copy.
  const int N_par = st.base.N_base + 3;
  g.NEX0s_base = st.base.N_base;
  std::copy_n(g.chains.Gpar_min.begin(), N_par, g.chains_EX0s.Gpar_min.begin());
  g.v0_before_EX0s = g.best.v0;
  g.vd_before_EX0s = g.best.vd;
  g.timing.EX0 = StageTiming{};
}

void run_reduced_base_stage(FitState& st, GalaxyFit& g) {
  const Config& c = g.config;
  const int N_base = st.base.N_base;
  const int N_par = N_base + 3;

  for (int ic = 0; ic < c.N_chains; ++ic)
    std::copy_n(g.chains.chainpar.chain(ic), N_par, g.chains_EX0s.chainpar.chain(ic));
  // Only the first three characters count: an option starting with "AVE" starts from the chain
  // average, and anything else, a shorter text included, from the best point.
  const bool from_average = c.EXOs_PopVector_option.compare(0, 3, "AVE") == 0;
  const auto& start = from_average ? g.chains.Gpar_ave : g.chains.Gpar_min;
  std::copy_n(start.begin(), N_base, g.x_start_EX0s.begin());

  ZiruvTechnicalParameters& z = st.ziruv_technicalparameters;
  // These two settings live in the shared state and are not restored afterwards, so later code
  // finds the values of this stage.
  z.eff_target = c.eff_target_EX0s;
  z.i_GR_Method = c.i_GR_Method_EX0s;
  FitSchedule schedule = reduced_base_schedule(c, N_par);
  if (c.i_verbose_main > 0) write_reduced_base_banner(console(), c, schedule, z.i_GR_Method);
  ReducedBaseOptions options;
  options.EXOs_method_option = c.EXOs_method_option;
  options.EX0s_Threshold = c.EX0s_Threshold;
  options.N_base_min = reduced_base_minimum(N_base, c.fN_base_min);
  options.i_EX0sScaleSteps = c.i_EX0sScaleSteps;
  options.i_EX0sFreezeKin = c.i_EX0sFreezeKin;
  options.fN_base_FreezeKin = c.fN_base_FreezeKin;

  StageOutcome outcome;
  const ClockReading before = read_clocks();
  // The refit works on the copies in chains_EX0s; its best model and its
  // kinematics become the galaxy's.
  ex0s_fit_ziruv(st, c.i_verbose, g.idum, schedule, kinematic_limits(c), g.best, outcome, g.Nl_eff,
                 N_par, g.chains_EX0s, c.N_chains, g.x_start_EX0s.data(), options, g.IsKinFixed,
                 g.NEX0s_base);
  const ClockReading after = read_clocks();
  g.timing.EX0 = elapsed(before, after);
  // Adds to the galaxy's running total, whereas the timing above is replaced.
  g.Nglobal_steps += outcome.N_steps_tot;
}

}  // namespace korvendal
