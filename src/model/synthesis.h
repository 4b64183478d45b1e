// Model spectrum synthesis and the helpers that unpack a parameter vector.
#pragma once

#include "model/fit_state.h"

namespace korvendal {

void update_av_array(const FitState& st, int N, float AV, float YAV, float* AV_base);
void unpack_par2xavyavfn(int N_par, const float* par, float* x, float& AV, float& YAV, float& fn);
float sum_of_x(const float* x, int N);
void calc_fsyn(FitState& st, const float* x, const float* AV_base, float* f_syn);
void kcalc_fsyn(FitState& st, int N, const float* x, const float* AV_base, float v0, float vd, float* f_syn);

}  // namespace korvendal
