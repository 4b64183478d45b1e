// The reduced-base refit: after the main fit, the elements that carry
// little of the light of a population vector are dropped and the annealing
// fit runs again on the rest, starting from the main fit's chains restricted
// to them. Messages are tagged "[EX0s_Fit_Ziruv]".
#pragma once

#include "model/fit_state.h"
#include "sampler/chain_state.h"
#include "sampler/fit_loop.h"
#include "sampler/reduced_base_settings.h"

namespace korvendal {

// Arguments as for fit_devuduz, except:
// - schedule: N_sim and Nmax_steps are scaled to the reduced problem when
//   i_EX0sScaleSteps = 1; the scaled values stay with the caller.
// - best: out x, AV, YAV of the refit's best vector mapped to the full base
//   (dropped elements 0); v0, vd in/out as for the fit loop.
// - N_par: the full number of parameters (the refit always runs without
//   the age, metallicity and mass lines of the log).
// - chains: the full-base chains; they carry the main fit's state in (a
//   copy the caller may lose) and the refit's state out, dropped elements 0
//   in chainpar, Gpar_min and Gpar_ave. The caller provides cpar_min zeroed;
//   its dropped entries are kept.
// Own arguments: x_start, the N_base population vector whose light governs
// the selection; options choose the elements and say whether the steps are
// scaled and the kinematics frozen; IsKinFixed (in/out) may be set to 1 for
// good: when i_EX0sFreezeKin = 1 and more than N_base x fN_base_FreezeKin
// elements are kept; N_base_Relevant (out) is the number of elements kept.
// Between entry and return the shared records describe the reduced base;
// on return they describe the full one again (base unbroadened).
void ex0s_fit_ziruv(FitState& st, int i_verbose, int& idum, FitSchedule& schedule,
                    const KinematicLimits& limits, BestModel& best, StageOutcome& outcome,
                    int Nl_eff, int N_par, ChainState& chains, int N_chains, const float* x_start,
                    const ReducedBaseOptions& options, int& IsKinFixed, int& N_base_Relevant);

}  // namespace korvendal
