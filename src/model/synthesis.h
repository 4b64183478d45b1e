// The model spectrum: light fractions, extinctions and (unless the
// kinematics are fixed) velocity broadening applied to the base, and the
// unpacking of a parameter vector into the model's inputs.
#pragma once

#include "model/fit_state.h"

namespace korvendal {

// AV_base(j) = AV, plus YAV for the elements whose YAV_flag is 1.
void update_av_array(const FitState& st, int N, float AV, float YAV, float* AV_base);

// Splits a parameter vector into its N_par - 3 light fractions, AV, YAV and
// fn. Stops the run when the vector holds no light fraction.
void unpack_par2xavyavfn(int N_par, const float* par, float* x, float& AV, float& YAV, float& fn);

// The model inputs of a parameter vector: x_j = par(j) and AV_base from
// AV = par(N_par - 2) and YAV = par(N_par - 1); fn is ignored. Elements of
// the base beyond the vector get x_j = 0 rather than values of an earlier
// call. No check: the chi-square entry points use this.
void par_to_model_inputs(const FitState& st, int N_par, const float* par, float* x, float* AV_base);

// Sum of |x_j|.
float sum_of_x(const float* x, int N);

// f_syn(i) = sum_j |x_j| f_base(j, i) 10^(red_term(i) AV_base(j)) over the
// Nl_obs pixels, from f_base as it stands (broadened or not).
void calc_fsyn(FitState& st, const float* x, const float* AV_base, float* f_syn);

// The model broadened to (v0, vd) from the unbroadened base in f_base; in a
// fixed-kinematics fit f_base is already broadened and the model is
// calc_fsyn's.
void kcalc_fsyn(FitState& st, int N, const float* x, const float* AV_base, float v0, float vd,
                float* f_syn);

}  // namespace korvendal
