/*
 * Builds a synthetic three-element galaxy whose true fractions, extinction and kinematics are
 * known, so that tests can compare a fit with the answer. make_fit_problem fills the base and
 * limits first, makes the noiseless model from them, broadens it into the observed flux, and only
 * then adds the ripple and weights. All of this lives in one FitState, which energy and run then
 * read. use_unbroadened_galaxy replaces the observed flux afterwards, for tests that evaluate the
 * chi-square without a kinematic fit.
 */
#include "sampler/fit_loop_fixture.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "model/broadening.h"
#include "model/fast_chi2.h"
#include "model/synthesis.h"

namespace korvendal::fit_loop_testing {
namespace {

constexpr int kNl = 600;
constexpr float kFirstWavelength = 4700.0f;

float absorption(float l, float centre, float depth) {
  const float z = (l - centre) / 1.2f;
  return depth * std::exp(-0.5f * z * z);
}

// Three spectra with different continua and lines, so that the fractions
// and the kinematics are both well determined.
float base_flux(int j, float l) {
  switch (j) {
    case 0:
      return 1.0f - absorption(l, 4861.0f, 0.6f) - absorption(l, 5175.0f, 0.4f) - absorption(l, 5270.0f, 0.3f);
    case 1:
      return 1.3f - 0.3f * (l / 4900.0f) - absorption(l, 4760.0f, 0.5f) - absorption(l, 4920.0f, 0.5f) -
             absorption(l, 5015.0f, 0.4f);
    default:
      return 0.7f + 0.3f * (l / 4900.0f) - absorption(l, 4800.0f, 0.4f) - absorption(l, 5100.0f, 0.5f) -
             absorption(l, 5250.0f, 0.3f);
  }
}

// Linear in 1/l and equal to 1 at 5500 A; at 4900 A it gives about 1.147.
float q_law(float l) { return 1.0f + 1.2f * (5500.0f / l - 1.0f); }

void fill_base_and_grid(FitState& st) {
  st.obs.Nl_obs = kNl;
  st.base.N_base = kNBase;
  for (int i = 0; i < kNl; ++i) {
    const float l = kFirstWavelength + static_cast<float>(i);
    st.obs.l_obs[i] = l;
    // Zero at 4900 A, so extinction leaves the flux there unchanged. The same wavelength sets
    // q_norm in set_limits_and_settings, and the two have to move together.
    st.red_factor.red_term[i] = -0.4f * (q_law(l) - q_law(4900.0f));
    for (int j = 0; j < kNBase; ++j) {
      st.obase.f_obase[base_index(j, i)] = base_flux(j, l);
      st.base.f_base[base_index(j, i)] = base_flux(j, l);
    }
  }
}

// A ripple of 1 % standing in for noise, so that the best chi-square is
// well above 0 (about one per pixel) and not lost in rounding.
void add_ripple_and_set_weights(FitState& st) {
  // The ripple comes before the weights because each weight is 1 over 1 % of the final flux: a
  // flux of 0.5 gets a weight of 200. A flux of 0 would give an infinite weight.
  for (int i = 0; i < st.obs.Nl_obs; ++i) st.obs.f_obs[i] *= 1.0f + 0.01f * std::sin(17.3f * static_cast<float>(i));
  for (int i = 0; i < st.obs.Nl_obs; ++i) st.obs.wei_obs[i] = 1.0f / (0.01f * st.obs.f_obs[i]);
}

void set_limits_and_settings(FitState& st) {
  auto& lim = st.parlimits;
  for (int j = 0; j < kNBase; ++j) {
    lim.par_low[j] = 0.0f;
    lim.par_upp[j] = 1.5f;
  }
  lim.par_low[kNBase] = 0.0f;  // AV
  lim.par_upp[kNBase] = 2.0f;
  // Equal limits make the range, and so the step size, 0, which keeps YAV at its start value.
  lim.par_low[kNBase + 1] = 0.0f;  // YAV, not in use
  lim.par_upp[kNBase + 1] = 0.0f;
  lim.par_low[kNBase + 2] = 0.5f;  // fn
  lim.par_upp[kNBase + 2] = 1.5f;

  auto& tp = st.ziruv_technicalparameters;
  tp.alpha = 1.0f;
  tp.alpha_base = 2.0f;
  tp.i_GR_Method = 0;
  tp.eff_target = 0.25f;
  tp.i_AdaptAlpha = 1;
  tp.i_MoveOneParOnly = 1;
  st.n_gauss = 41;
  st.rc_av_stuff.NRC_AV = 12;
  st.rc_av_stuff.NRC_AV_Default = 12;
  st.calcmass.q_norm = q_law(4900.0f);
  for (int j = 0; j < kNBase; ++j) {
    st.calcmass.LtoM_base[j] = 1.0f + static_cast<float>(j);
    st.age_and_met.age_base[j] = 1.0e8f * std::pow(10.0f, static_cast<float>(j));
    st.age_and_met.Z_base[j] = 0.02f;
  }
}

}  // namespace

// Energy is half the chi-square, so tests double GE_min to get the chi-square back.
float FitProblem::energy(const float* par) { return 0.5f * fpar_vfchi2(*st, N_par, par, 0); }

void FitProblem::run(int i_verbose, int IsKinFixed, int i_LogAgeZMass) {
  // The seed, best model and chains are the problem's own and change during the stage, so a second
  // run continues from the first instead of repeating it.
  fit_devuduz(*st, i_verbose, idum, schedule, limits, best, outcome, Nl_eff, i_LogAgeZMass, N_par, *chains,
              N_chains, IsKinFixed);
}

void unbroadened_model(FitState& st, const float* x, float AV, float* f) {
  std::array<float, Nb_max> AV_base{};
  update_av_array(st, st.base.N_base, AV, 0.0f, AV_base.data());
  calc_fsyn(st, x, AV_base.data(), f);
}

std::unique_ptr<FitProblem> make_fit_problem() {
  auto p = std::make_unique<FitProblem>();
  FitState& st = *p->st;
  fill_base_and_grid(st);
  set_limits_and_settings(st);

  std::vector<float> model(kNl);
  unbroadened_model(st, kTrueX, kTrueAV, model.data());
  gausssmooth(st, kNl, st.obs.l_obs.data(), model.data(), kTrueV0, kTrueVd, st.n_gauss, kNl,
              st.obs.l_obs.data(), st.obs.f_obs.data());
  add_ripple_and_set_weights(st);
  p->Nl_eff = kNl;

  p->schedule.N_loops = 3;
  p->schedule.Temp_ini = 100.0f;
  p->schedule.Temp_fin = 1.0f;
  p->schedule.fini_eps = 10.0f;
  p->schedule.ffin_eps = 100.0f;
  p->schedule.R_ini = 1.3f;
  p->schedule.R_fin = 1.05f;
  p->schedule.N_sim = 50;
  p->schedule.Nmax_steps = 1000;
  p->schedule.i_Worst2Best = 1;
  p->limits = {-500.0f, 500.0f, 0.0f, 500.0f};
  p->best.v0 = 0.0f;
  p->best.vd = 200.0f;

  // Each row holds three fractions summing to 1, then AV, YAV and fn. There must be a row for each
  // of the N_chains chains, or the copy below reads past the table.
  const float starts[5][6] = {{1.0f / 3, 1.0f / 3, 1.0f / 3, 0.0f, 0.0f, 1.0f},
                              {0.8f, 0.1f, 0.1f, 0.9f, 0.0f, 1.0f},
                              {0.1f, 0.8f, 0.1f, 0.1f, 0.0f, 0.95f},
                              {0.1f, 0.1f, 0.8f, 0.6f, 0.0f, 1.05f},
                              {0.4f, 0.4f, 0.2f, 0.3f, 0.0f, 1.0f}};
  for (int ic = 0; ic < p->N_chains; ++ic) std::copy_n(starts[ic], 6, p->chains->chainpar.chain(ic));
  return p;
}

void use_unbroadened_galaxy(FitProblem& p) {
  FitState& st = *p.st;
  unbroadened_model(st, kTrueX, kTrueAV, st.obs.f_obs.data());
  add_ripple_and_set_weights(st);
  // Has to follow the new flux and weights. make_fit_problem does not build these terms itself, so
  // tests that call energy directly come through here first.
  calc_rc_terms(st);
}

std::vector<std::string> CoutCapture::lines() const {
  std::vector<std::string> out;
  // Reads a copy of the buffer, so lines can be called while output is still being captured and
  // starts from the first line each time.
  std::istringstream in(buffer_.str());
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

}  // namespace korvendal::fit_loop_testing
