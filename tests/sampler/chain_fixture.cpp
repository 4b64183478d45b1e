/*
 * Builds small fitting problems with known answers and runs the sampler on them. Each maker fills
 * the fit state with wavelengths, base spectra, extinction terms and an observed spectrum computed
 * from chosen parameters, and only then derives the fast chi-square terms. Limits, sampler
 * settings, step sizes and chain starts follow. A parameter vector holds the base fractions first,
 * then the extinction, YAV and one last value. The two mixture makers leave the recorded minima to
 * the caller, while the exact-minimum maker sets them itself.
 */
#include "sampler/chain_fixture.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>

#include "input/base_library.h"
#include "model/extinction.h"
#include "model/fast_chi2.h"
#include "sampler/chains.h"
#include "sampler/random.h"
#include "sampler/sampler_scratch.h"

namespace korvendal::testing {

// Three parameters follow the base fractions, so three elements give N_par = 6. The arrays have
// the full maximum length, and entries beyond N_par stay 0.
ChainProblem::ChainProblem(int N_base)
    : N_par(N_base + 3),
      eps(Np_max, 0.0f),
      CEne_last(Nchains_max, 0.0f),
      plast_min(Np_max, 0.0f),
      plast_max(Np_max, 0.0f) {
  st->base.N_base = N_base;
}

// The energy is half the chi-square, so a chi-square of 10 counts as 5. It depends on the terms
// from calc_rc_terms, which must be computed again after a change of the data.
float ChainProblem::energy(const float* par) { return 0.5f * fpar_vfchi2(*st, N_par, par, 0); }

// Takes each chain's present position as its best so far and the lowest of these as the overall
// best. Call it after the chains are placed. N_chains must be at least 1, because chain 0 is read
// unconditionally.
void ChainProblem::restart_minima(int N_chains) {
  for (int ic = 0; ic < N_chains; ++ic) {
    std::copy_n(chainpar.chain(ic), N_par, cpar_min.chain(ic));
    CEne_min[ic] = energy(chainpar.chain(ic));
  }
  GE_min = CEne_min[0];
  std::copy_n(cpar_min.chain(0), N_par, Gpar_min.begin());
  for (int ic = 1; ic < N_chains; ++ic) {
    // The strict comparison lets the earliest chain win a tie, so chain 0 is kept when all chains
    // start at the same point.
    if (GE_min > CEne_min[ic]) {
      GE_min = CEne_min[ic];
      std::copy_n(cpar_min.chain(ic), N_par, Gpar_min.begin());
    }
  }
}

// The sampler works on the fixture's own arrays, so whatever one call leaves there is what the
// next call starts from. idum is passed by reference and can change as well.
void ChainProblem::run(int& idum, int N_chains, int N_sim, int Nmax_steps, float Temp, float R_Threshold,
                       int i_verbose, StepSink* steps) {
  scubiducadevoce(*st, idum, N_par, N_chains, N_sim, Nmax_steps, Temp, R_Threshold, i_verbose, IsBurnInOver,
                  chains, CEne_last.data(), eps.data(), eff, N_steps, plast_min.data(), plast_max.data(), steps);
}

// Single-parameter moves with the adaptive and helping options switched off, so a test can turn on
// one at a time. The probabilities are zeroed too: a test that enables such a move also has to set
// its probability.
void plain_sampler_settings(FitState& st) {
  auto& tp = st.ziruv_technicalparameters;
  tp.alpha = 1.0f;
  tp.alpha_base = 2.0f;
  tp.i_GR_Method = 0;
  tp.eff_target = 0.25f;
  tp.i_RescaleEps = 0;
  tp.fac_RescaleEps = 0.0f;
  tp.i_AdaptAlpha = 0;
  tp.i_MoveOneParOnly = 1;
  tp.i_MoveWorstPar = 0;
  tp.prob_MoveWorstPar = 0.0f;
  tp.i_AdaptEpsAV = 0;
  tp.i_HelpParMove2Average.fill(0);
  tp.prob_HelpParMove2Average.fill(0.0f);
}

namespace {

// Expects N_base to be set, since the three parameters after the fractions are found from it: with
// three elements they are at 3, 4 and 5.
void set_limits(ChainProblem& p, float x_upp, float AV_upp, float fn_low, float fn_upp) {
  auto& lim = p.st->parlimits;
  const int N_base = p.st->base.N_base;
  for (int j = 0; j < N_base; ++j) {
    lim.par_low[j] = 0.0f;
    lim.par_upp[j] = x_upp;
  }
  lim.par_low[N_base] = 0.0f;
  lim.par_upp[N_base] = AV_upp;
  lim.par_low[N_base + 1] = 0.0f;  // no YAV components: YAV is held at 0
  lim.par_upp[N_base + 1] = 0.0f;
  lim.par_low[N_base + 2] = fn_low;
  lim.par_upp[N_base + 2] = fn_upp;
}

// Chains start apart: one at equal fractions, the others leaning to one
// element each, with different extinctions.
void set_spread_starts(ChainProblem& p) {
  // Each row has six values, three fractions that add up to 1 and the three other parameters, so
  // it fits only problems with three elements.
  const float starts[5][6] = {{1.0f / 3, 1.0f / 3, 1.0f / 3, 0.0f, 0.0f, 1.0f},
                              {0.8f, 0.1f, 0.1f, 0.9f, 0.0f, 1.0f},
                              {0.1f, 0.8f, 0.1f, 0.1f, 0.0f, 0.95f},
                              {0.1f, 0.1f, 0.8f, 0.6f, 0.0f, 1.05f},
                              {0.4f, 0.4f, 0.2f, 0.3f, 0.0f, 1.0f}};
  // Fills every possible chain, whatever number a test runs. The rows repeat after five, so chain
  // 5 starts at the same point as chain 0.
  for (int ic = 0; ic < Nchains_max; ++ic) std::copy_n(starts[ic % 5], 6, p.chainpar.chain(ic));
}

// The common end of the mixture problems: the fast chi-square terms, the
// box limits, plain sampler settings, steps of a tenth of each range and
// chains spread over the box.
void finish_mixture_problem(ChainProblem& p) {
  FitState& st = *p.st;
  st.yav_stuff.N_YAV_components = 0;
  st.rc_av_stuff.NRC_AV = 12;
  st.rc_av_stuff.NRC_AV_Default = 12;
  // Needs the spectra, weights and extinction terms in place, so the makers call this function
  // last.
  calc_rc_terms(st);

  set_limits(p, 2.0f, 1.0f, 0.5f, 2.0f);
  plain_sampler_settings(st);
  // Has to come after set_limits, whose ranges it divides: 0.2 for a fraction, 0.1 for the
  // extinction and 0.15 for the last parameter. The range of YAV is 0, so its step is 0 and it
  // cannot move.
  for (int k = 0; k < p.N_par; ++k) p.eps[k] = (st.parlimits.par_upp[k] - st.parlimits.par_low[k]) / 10.0f;
  set_spread_starts(p);
}

}  // namespace

// Needs no data files: three formulas stand in for base spectra on 300 points from 3800 to 6790 in
// steps of 10. Their different shapes are what lets a fit tell the fractions apart.
std::unique_ptr<ChainProblem> make_three_element_problem() {
  auto p = std::make_unique<ChainProblem>(3);
  FitState& st = *p->st;
  const int Nl = 300;
  st.obs.Nl_obs = Nl;
  for (int i = 0; i < Nl; ++i) {
    const float l = 3800.0f + 10.0f * static_cast<float>(i);
    const float u = l / 5000.0f;
    auto dip = [l](float center, float width, float depth) {
      const float z = (l - center) / width;
      return depth * std::exp(-0.5f * z * z);
    };
    const float b[3] = {1.0f + 0.5f * std::tanh((l - 4000.0f) / 50.0f) - dip(5175.0f, 20.0f, 0.4f),
                        1.6f - 0.6f * u - dip(4861.0f, 15.0f, 0.5f) - dip(4340.0f, 15.0f, 0.4f),
                        1.0f + 0.3f * std::sin(l / 40.0f)};
    // The extinction curve is linear in 1/l and taken relative to its value at 5000, where q and
    // q_norm are both 1.12 and the term is 0. At 3800, q is about 1.537 and the term about -0.167,
    // so extinction dims the blue end.
    const float q = 1.0f + 1.2f * (5500.0f / l - 1.0f);
    const float q_norm = 1.0f + 1.2f * (5500.0f / 5000.0f - 1.0f);
    st.obs.l_obs[i] = l;
    st.red_factor.red_term[i] = -0.4f * (q - q_norm);
    float model = 0.0f;
    for (int j = 0; j < 3; ++j) {
      st.base.f_base[base_index(j, i)] = b[j];
      model += kTrueX[j] * b[j] * std::pow(10.0f, st.red_factor.red_term[i] * kTrueAV);
    }
    // A fixed sine ripple takes the place of noise: the mixture does not match the data exactly,
    // yet every run sees the same data.
    st.obs.f_obs[i] = model + 0.005f * std::sin(17.3f * static_cast<float>(i));
    st.obs.wei_obs[i] = 100.0f;
  }
  finish_mixture_problem(*p);
  return p;
}

// Mixes three library spectra read from the data folder. Returns null if one of the files is
// absent, so the caller has to test the pointer before using it.
std::unique_ptr<ChainProblem> make_miles_problem() {
  const std::string dir = std::string(KORVENDAL_DATA_DIR) + "/miles/";
  const char* files[3] = {"Mun1.30Zp0.22T01.0000.txt", "Mun1.30Zm0.40T03.1623.txt", "Mun1.30Zp0.00T12.5893.txt"};
  for (const char* f : files) {
    if (!std::filesystem::exists(dir + f)) return nullptr;
  }
  auto p = std::make_unique<ChainProblem>(3);
  FitState& st = *p->st;

  // Every file shares the first one's grid: the fit grid is its pixels.
  const int N_file_max = 5000;
  std::vector<float> l_file(N_file_max), f_file(N_file_max);
  int i_first = -1, i_norm = -1, Nl = 0;
  for (int j = 0; j < 3; ++j) {
    int N = 0;
    readspecwithheader(dir + files[j], N_file_max, N, l_file.data(), f_file.data());
    if (j == 0) {
      for (int i = 0; i < N; ++i) {
        // Both ends of the window are included. The copy below takes Nl consecutive pixels from
        // i_first, which is right only for wavelengths in rising order.
        if (l_file[i] < 4000.0f || l_file[i] > 6000.0f) continue;
        if (i_first < 0) i_first = i;
        // Finds the pixel nearest to 5000; the strict comparison keeps the earlier one of two
        // equally near.
        if (i_norm < 0 || std::abs(l_file[i] - 5000.0f) < std::abs(l_file[i_norm] - 5000.0f)) i_norm = i;
        ++Nl;
      }
    }
    for (int i = 0; i < Nl; ++i) {
      st.obs.l_obs[i] = l_file[i_first + i];
      // Dividing by the flux at the normalization pixel makes every base spectrum 1 there, so the
      // fractions are shares of the light at that wavelength.
      st.base.f_base[base_index(j, i)] = f_file[i_first + i] / f_file[i_norm];
    }
  }
  st.obs.Nl_obs = Nl;

  float q_norm = 0.0f;
  // Normalized at the wavelength of the chosen pixel, not at 5000 itself, to agree with the
  // scaling of the base spectra. The buffer now holds the last file, which works because the grids
  // are equal.
  calc_red_term("CCM", l_file[i_norm], 3.1f, Nl, st.obs.l_obs.data(), st.red_factor.red_term.data(), q_norm);
  for (int i = 0; i < Nl; ++i) {
    const float dust = std::pow(10.0f, st.red_factor.red_term[i] * kMilesTrueAV);
    float model = 0.0f;
    for (int j = 0; j < 3; ++j) model += kMilesTrueX[j] * st.base.f_base[base_index(j, i)] * dust;
    // No ripple is added here, so the chosen parameters reproduce the spectrum up to rounding.
    st.obs.f_obs[i] = model;
    st.obs.wei_obs[i] = 100.0f;
  }
  finish_mixture_problem(*p);
  return p;
}

// The observed spectrum is the first base spectrum itself, so fractions 1 and 0 without extinction
// fit it exactly. All chains start at that point, and the energy cannot get lower than there.
std::unique_ptr<ChainProblem> make_exact_minimum_problem(int N_chains) {
  auto p = std::make_unique<ChainProblem>(2);
  FitState& st = *p->st;
  const float b1[8] = {1.0f, 2.0f, 1.0f, 0.5f, 1.0f, 2.0f, 1.0f, 0.5f};
  const float b2[8] = {2.0f, 1.0f, 0.5f, 1.0f, 0.5f, 0.5f, 2.0f, 1.0f};
  const float r[8] = {0.2f, 0.15f, 0.1f, 0.05f, 0.0f, -0.05f, -0.1f, -0.15f};
  st.obs.Nl_obs = 8;
  for (int i = 0; i < 8; ++i) {
    st.obs.l_obs[i] = 4000.0f + 100.0f * static_cast<float>(i);
    st.base.f_base[base_index(0, i)] = b1[i];
    st.base.f_base[base_index(1, i)] = b2[i];
    st.red_factor.red_term[i] = r[i];
    st.obs.f_obs[i] = b1[i];
    st.obs.wei_obs[i] = 1.0f;
  }
  st.yav_stuff.N_YAV_components = 0;
  st.rc_av_stuff.NRC_AV = 8;
  st.rc_av_stuff.NRC_AV_Default = 8;
  calc_rc_terms(st);

  set_limits(*p, 2.0f, 1.0f, 0.5f, 2.0f);
  plain_sampler_settings(st);
  // Five values for two fractions and the three other parameters. The step of YAV is 0 because its
  // limits are both 0.
  const float eps[5] = {0.1f, 0.1f, 0.1f, 0.0f, 0.1f};
  std::copy_n(eps, 5, p->eps.begin());
  const float start[5] = {1.0f, 0.0f, 0.0f, 0.0f, 1.0f};
  for (int ic = 0; ic < N_chains; ++ic) std::copy_n(start, 5, p->chainpar.chain(ic));
  // Comes last because it evaluates the energy of each start, which needs both the chi-square
  // terms and the chain positions.
  p->restart_minima(N_chains);
  return p;
}

// Discards the stored generator state. To repeat a run the caller also has to set its idum back,
// since run() takes it by reference.
void restart_generator(FitState& st) { st.sampler_scratch->random = RandomState{}; }

// Splits a copy of the captured text, so it can be called repeatedly while the capture goes on.
// Line breaks are dropped, blank lines are kept, and a final line break adds no empty entry.
std::vector<std::string> CoutCapture::lines() const {
  std::vector<std::string> out;
  std::istringstream in(buffer_.str());
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

}  // namespace korvendal::testing
