// Swapping the reduced base into the shared records and back. While the
// reduced problem is in place, N_base, f_base, f_obase, YAV_flag,
// N_YAV_components, the parameter limits and the mirror settings describe
// the kept elements only; the full ones wait in the refit's scratch block
// (FitState::sampler_scratch->reduced_base), as do the refit's chains.
#pragma once

#include "model/fit_state.h"
#include "sampler/chain_state.h"
#include "sampler/fit_loop.h"

namespace korvendal {

// Saves the full base (all elements, fit-grid pixels), the YAV flags, the
// limits and mirror settings of the N_par full parameters, N_base and
// N_YAV_components.
void save_full_problem(FitState& st, int N_par);

// Puts the reduced problem of the N_base_Relevant elements listed in
// i_red2full in place, completing i_red2full with AV, YAV and fn of the
// full vector (N_par parameters). The refit's chains start from the full
// ones restricted to the kept parameters, their light rescaled; the full
// outputs (chainpar, Gpar_min, Gpar_ave, best.x) are cleared, cpar_min and
// CEne_min are not. best.x then holds the reduced population vector and
// best.AV, best.YAV the extinctions of the reduced best vector.
void enter_reduced_problem(FitState& st, int N_base_Relevant, int N_par, ChainState& chains,
                           int N_chains, BestModel& best);

// The inverse of save_full_problem: the full problem back in the records
// (the base unbroadened, as saved).
void restore_full_problem(FitState& st);

// The refit's chains and best points written to the kept parameters of the
// full ones; dropped elements keep what the full arrays held (0 after
// enter_reduced_problem, the caller's values in cpar_min).
void map_back_to_full(FitState& st, int N_base_Relevant, ChainState& chains, int N_chains);

// Rescales the N_base_Relevant light fractions of a reduced vector by t / fn,
// t being their sum and fn the vector's own target sum (its last entry). A
// vector with fn = 0 (an average vector no sampler call has filled yet) is
// left as it is rather than filled with NaN.
void rescale_kept_light(float* par, int N_base_Relevant);

}  // namespace korvendal
