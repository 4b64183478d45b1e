/*
 * Runs the annealing fit a second time on a subset of the base, by swapping that subset into the
 * shared fit state and swapping the full base back afterwards. The scratch block carries what the
 * steps share: the saved full problem, the index list i_red2full written by the selection, and the
 * refit's own chains. Saving must come before entering, which overwrites the records, and the
 * selection must come before both entering and mapping back, which read its list.
 */
#include "sampler/reduced_base.h"

#include <iostream>

#include "core/console.h"
#include "model/synthesis.h"
#include "sampler/reduced_base_selection.h"
#include "sampler/reduced_base_settings.h"
#include "sampler/reduced_problem.h"
#include "sampler/sampler_scratch.h"

namespace korvendal {

void ex0s_fit_ziruv(FitState& st, int i_verbose, int& idum, FitSchedule& schedule,
                    const KinematicLimits& limits, BestModel& best, StageOutcome& outcome,
                    int Nl_eff, int N_par, ChainState& chains, int N_chains, const float* x_start,
                    const ReducedBaseOptions& options, int& IsKinFixed, int& N_base_Relevant) {
  ReducedBaseScratch& w = st.sampler_scratch->reduced_base;
  const int N_base = st.base.N_base;
  save_full_problem(st, N_par);

  float s = 0.0f;
  N_base_Relevant = choose_reduced_base(console(), i_verbose, N_base, x_start, options.EXOs_method_option,
                                        options.EX0s_Threshold, options.N_base_min, w.x_Test.data(),
                                        w.order.data(), w.i_red2full.data(), s);
  if (reduced_base_freezes_kinematics(console(), i_verbose, IsKinFixed, options.i_EX0sFreezeKin,
                                      N_base_Relevant, N_base, options.fN_base_FreezeKin))
    IsKinFixed = 1;
  if (options.i_EX0sScaleSteps == 1) {
    scale_steps_to_reduced_base(N_base_Relevant, N_par, schedule.N_sim, schedule.Nmax_steps);
    write_scaled_steps(console(), i_verbose, schedule.N_sim, schedule.Nmax_steps);
  }

  enter_reduced_problem(st, N_base_Relevant, N_par, chains, N_chains, best);
  // The refit's best energy is the caller's, as are its kinematics,
  // counters and extinctions (best and outcome are handed on as they are).
  w.reduced.GE_min = chains.GE_min;
  // The parameter count is the kept elements plus three, because AV, YAV and fn follow the light
  // fractions.
  fit_devuduz(st, i_verbose, idum, schedule, limits, best, outcome, Nl_eff, 0, N_base_Relevant + 3,
              w.reduced, N_chains, IsKinFixed);
  chains.GE_min = w.reduced.GE_min;
  restore_full_problem(st);
  map_back_to_full(st, N_base_Relevant, chains, N_chains);

  float fn = 0.0f;
  // Until here best.x was indexed by reduced element; it is refilled from the full-length vector,
  // and fn is discarded.
  unpack_par2xavyavfn(N_par, chains.Gpar_min.data(), best.x.data(), best.AV, best.YAV, fn);
}

}  // namespace korvendal
