#include "sampler/chains.h"

#include <algorithm>
#include <iostream>

#include "core/console.h"
#include "core/errors.h"
#include "model/fast_chi2.h"
#include "sampler/chain_call.h"
#include "sampler/chain_cycle.h"
#include "sampler/chain_report.h"
#include "sampler/chain_step.h"
#include "sampler/sampler_scratch.h"
#include "textio/format.h"

namespace korvendal {

float chain_energy(FitState& st, int N_par, const float* par, int i_mode) {
  return 0.5f * fpar_vfchi2(st, N_par, par, i_mode);
}

float mean_of(const float* v, int n) {
  float sum = 0.0f;
  for (int i = 0; i < n; ++i) sum += v[i];
  return sum / static_cast<float>(n);
}

float mean_step_scale(const ChainCall& c) {
  const auto& a = c.st.sampler_scratch->a;
  return c.st.ziruv_technicalparameters.i_AdaptAlpha == 2 ? mean_of(a.data(), c.N_chains) : a[0];
}

namespace {

// The chain tables hold Np_max parameters and Nchains_max chains; a call
// beyond them would write past the tables.
void check_table_sizes(int N_par, int N_chains) {
  if (N_par >= 4 && N_par <= Np_max && N_chains >= 1 && N_chains <= Nchains_max) return;
  static constexpr Format kLine("(a,i8,a,i8,a,i4,a,i5,a)");
  write(console(), kLine, "[Devuduz] N_par = ", N_par, " and N_chains = ", N_chains, " must lie in 4..", Np_max,
        " and 1..", Nchains_max, "!");
  throw FatalStop("sampler tables too small for N_par or N_chains");
}

void start_call(ChainCall& c, const float* eps) {
  FitState& st = c.st;
  auto& s = *st.sampler_scratch;
  auto& tp = st.ziruv_technicalparameters;

  s.R_j.fill(0.0f);
  for (int ic = 0; ic < c.N_chains; ++ic) {
    std::fill_n(s.s_par.chain(ic), c.N_par, 0.0);
    std::fill_n(s.s_par2.chain(ic), c.N_par, 0.0);
  }
  std::fill_n(s.a.begin(), c.N_chains, tp.alpha);
  std::copy_n(eps, c.N_par, s.eps.begin());
  c.NRC_saved = st.rc_av_stuff.NRC_AV;

  // The test covers the population, AV and, when used, YAV; never fn.
  tp.N_par_GR = (st.yav_stuff.N_YAV_components > 0) ? c.iYAV + 1 : c.iAV + 1;

  // No setting gives the rescale factor; a factor of 0 would freeze every
  // lagging parameter for the rest of the call.
  if (!(tp.fac_RescaleEps > 0.0f)) tp.fac_RescaleEps = kFacRescaleEps;
}

// The chains end at their average when it lies lower than their last
// position; averages also compete for the chain minima and the global best.
void finish_chains(ChainCall& c) {
  FitState& st = c.st;
  auto& s = *st.sampler_scratch;
  for (int ic = 0; ic < c.N_chains; ++ic) {
    const float* ave = s.cpar_ave.chain(ic);
    const float E_last = chain_energy(st, c.N_par, c.chainpar.chain(ic), 0);
    const float E_ave = chain_energy(st, c.N_par, ave, 0);
    c.CEne_last[ic] = E_last;
    if (E_last > E_ave) {
      std::copy_n(ave, c.N_par, c.chainpar.chain(ic));
      c.CEne_last[ic] = E_ave;
    }
    if (c.CEne_min[ic] > E_ave) {
      std::copy_n(ave, c.N_par, c.cpar_min.chain(ic));
      c.CEne_min[ic] = E_ave;
    }
    if (c.GE_min > E_ave) {
      std::copy_n(ave, c.N_par, c.Gpar_min);
      c.GE_min = E_ave;
    }
  }
  for (int k = 0; k < c.N_par; ++k) {
    float lo = c.chainpar(k, 0);
    float hi = lo;
    for (int ic = 1; ic < c.N_chains; ++ic) {
      lo = std::min(lo, c.chainpar(k, ic));
      hi = std::max(hi, c.chainpar(k, ic));
    }
    c.plast_min[k] = lo;
    c.plast_max[k] = hi;
  }
}

}  // namespace

void scubiducadevoce(FitState& st, int& idum, int N_par, int N_chains, int N_sim, int Nmax_steps, float Temp,
                     float R_Threshold, int i_verbose, int& IsBurnInOver, ChainState& chains, float* CEne_last,
                     const float* eps, float& eff, int& N_steps, float* plast_min, float* plast_max,
                     StepSink* steps) {
  check_table_sizes(N_par, N_chains);
  ChainCall c(st, idum, N_par, N_chains, N_sim, Nmax_steps, Temp, R_Threshold, i_verbose, chains, CEne_last,
              plast_min, plast_max);
  c.steps = steps;
  IsBurnInOver = 0;
  start_call(c, eps);

  do {
    c.N_steps += N_sim;
    c.n_AVmoves = 0;
    c.n_AVrej = 0;
    for (int ic = 0; ic < N_chains; ++ic) run_chain_cycle(c, ic);
  } while (!end_cycle(c, IsBurnInOver));

  finish_chains(c);
  const float a_bar = mean_step_scale(c);
  st.ziruv_technicalparameters.alpha = a_bar;
  N_steps = c.N_steps;
  eff = 1.0f - c.rejections / static_cast<float>(static_cast<double>(c.N_steps) * N_chains);
  if (i_verbose >= 2) write_exit_report(c, a_bar);
}

}  // namespace korvendal
