#include "run/stage_fit.h"

namespace korvendal {

KinematicLimits kinematic_limits(const Config& c) {
  KinematicLimits k;
  k.v0_low = c.v0_low;
  k.v0_upp = c.v0_upp;
  k.vd_low = c.vd_low;
  k.vd_upp = c.vd_upp;
  return k;
}

void run_stage_fit(FitState& st, GalaxyFit& g, const FitSchedule& schedule, StageOutcome& outcome,
                   StepSink* steps) {
  const Config& c = g.config;
  // The print level of the fits doubles as their switch for the mean age
  // and metallicity log.
  fit_devuduz(st, c.i_verbose, g.idum, schedule, kinematic_limits(c), g.best, outcome, g.Nl_eff, c.i_verbose,
              st.base.N_base + 3, g.chains, c.N_chains, g.IsKinFixed, steps);
}

StageTiming run_timed_stage_fit(FitState& st, GalaxyFit& g, const FitSchedule& schedule, StageOutcome& outcome) {
  const ClockReading before = read_clocks();
  run_stage_fit(st, g, schedule, outcome);
  const ClockReading after = read_clocks();
  g.Nglobal_steps += outcome.N_steps_tot;
  return elapsed(before, after);
}

}  // namespace korvendal
