#include "model/synthesis.h"

#include <algorithm>
#include <cmath>
#include <iostream>

#include "core/console.h"
#include "core/errors.h"
#include "model/broadening.h"
#include "textio/free_format.h"

namespace korvendal {

void update_av_array(const FitState& st, int N, float AV, float YAV, float* AV_base) {
  for (int j = 0; j < N; ++j) {
    AV_base[j] = AV;
    if (st.yav_stuff.YAV_flag[j] == 1) AV_base[j] = AV + YAV;
  }
}

void unpack_par2xavyavfn(int N_par, const float* par, float* x, float& AV, float& YAV, float& fn) {
  const int N_base = N_par - 3;
  if (N_base <= 0) {
    write_free(console(), "[Unpack_par2xAVYAVfn] N_base <= 0!! N_base = ", N_base, "  N_par = ", N_par);
    throw FatalStop("parameter vector without light fractions");
  }
  for (int j = 0; j < N_base; ++j) x[j] = par[j];
  AV = par[N_par - 3];
  YAV = par[N_par - 2];
  fn = par[N_par - 1];
}

void par_to_model_inputs(const FitState& st, int N_par, const float* par, float* x, float* AV_base) {
  const int n_x = std::clamp(N_par - 3, 0, Nb_max);
  for (int j = 0; j < n_x; ++j) x[j] = par[j];
  for (int j = n_x; j < std::min(st.base.N_base, Nb_max); ++j) {
    x[j] = 0.0f;
    AV_base[j] = 0.0f;
  }
  const float AV = N_par >= 3 ? par[N_par - 3] : 0.0f;
  const float YAV = N_par >= 2 ? par[N_par - 2] : 0.0f;
  update_av_array(st, n_x, AV, YAV, AV_base);
}

float sum_of_x(const float* x, int N) {
  float s = 0.0f;
  for (int j = 0; j < N; ++j) s = s + std::fabs(x[j]);
  return s;
}

namespace {

// The elements share few extinctions (AV, AV + YAV): the power of ten of a
// pixel is formed once per distinct extinction instead of once per element.
// Same value as one per element: the same float arguments give the same
// powers (extinctions equal as numbers differ at most in the sign of 0,
// whose power is 1 either way).
constexpr int kDistinctExtinctions = 4;

// Class of each element's extinction; the number of classes, or 0 where
// there are more than kDistinctExtinctions.
int extinction_classes(const float* AV_base, int N_base, int* cls, float* value) {
  int D = 0;
  for (int j = 0; j < N_base; ++j) {
    int c = 0;
    while (c < D && !(value[c] == AV_base[j])) ++c;
    if (c == D) {
      if (D == kDistinctExtinctions || !(AV_base[j] == AV_base[j])) return 0;
      value[D++] = AV_base[j];
    }
    cls[j] = c;
  }
  return D;
}

}  // namespace

void calc_fsyn(FitState& st, const float* x, const float* AV_base, float* f_syn) {
  const int N_base = st.base.N_base;
  const float* f_base = st.base.f_base.data();
  const float* red_term = st.red_factor.red_term.data();
  int* cls = st.model_scratch.extinction_class.data();
  float value[kDistinctExtinctions];
  const int D = extinction_classes(AV_base, N_base, cls, value);
  if (D == 0) {
    for (int i = 0; i < st.obs.Nl_obs; ++i) {
      float s = 0.0f;
      for (int j = 0; j < N_base; ++j) {
        s = s + (std::fabs(x[j]) * f_base[base_index(j, i)]) * std::pow(10.0f, red_term[i] * AV_base[j]);
      }
      f_syn[i] = s;
    }
    return;
  }
  for (int i = 0; i < st.obs.Nl_obs; ++i) {
    float p[kDistinctExtinctions];
    for (int c = 0; c < D; ++c) p[c] = std::pow(10.0f, red_term[i] * value[c]);
    float s = 0.0f;
    for (int j = 0; j < N_base; ++j) s = s + (std::fabs(x[j]) * f_base[base_index(j, i)]) * p[cls[j]];
    f_syn[i] = s;
  }
}

void kcalc_fsyn(FitState& st, int N, const float* x, const float* AV_base, float v0, float vd,
                float* f_syn) {
  if (st.IsThisAnFXKFit == 1) {
    calc_fsyn(st, x, AV_base, f_syn);
    return;
  }
  ModelScratch& scratch = st.model_scratch;
  calc_fsyn(st, x, AV_base, scratch.f_syn_unbroad.data());
  for (int i = 0; i < N; ++i) scratch.l_unbroad[i] = st.obs.l_obs[i];
  gausssmooth(st, N, scratch.l_unbroad.data(), scratch.f_syn_unbroad.data(), v0, vd, st.n_gauss, N,
              st.obs.l_obs.data(), f_syn);
}

}  // namespace korvendal
