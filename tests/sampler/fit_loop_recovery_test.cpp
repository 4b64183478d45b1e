// A whole fitting stage on a larger synthetic galaxy: twelve base elements,
// four of them with extra extinction, broadened to a known blueshift and a
// wide dispersion. The stage must recover all of it from a wrong start.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "model/broadening.h"
#include "model/synthesis.h"
#include "run/run_state.h"
#include "sampler/fit_loop.h"

namespace korvendal {
namespace {

constexpr int kNBase = 12;
constexpr int kNl = 2000;
constexpr float kFirstWavelength = 3700.0f;
constexpr float kStep = 1.5f;  // A
constexpr float kTrueX[kNBase] = {0.25f, 0.0f, 0.15f, 0.1f, 0.0f, 0.2f, 0.0f, 0.1f, 0.05f, 0.0f, 0.15f, 0.0f};
constexpr float kTrueAV = 0.3f;
constexpr float kTrueYAV = 0.5f;
constexpr float kTrueV0 = -80.0f;
constexpr float kTrueVd = 180.0f;

float absorption(float l, float centre, float depth) {
  const float z = (l - centre) / 2.0f;
  return depth * std::exp(-0.5f * z * z);
}

// Each element: its own continuum slope and three lines of its own.
float base_flux(int j, float l) {
  const float t = (l - 5200.0f) / 1500.0f;
  float f = 1.0f + (0.25f - 0.05f * static_cast<float>(j)) * t;
  for (int n = 0; n < 3; ++n) {
    const float centre = 3850.0f + 211.0f * static_cast<float>((7 * j + 11 * n) % 13) + 37.0f * static_cast<float>(n);
    f -= absorption(l, centre, 0.25f + 0.1f * static_cast<float>((j + n) % 4));
  }
  return f;
}

float q_law(float l) { return 1.0f + 1.2f * (5500.0f / l - 1.0f); }

struct Stage {
  std::unique_ptr<FitState> st = make_run_state();
  std::unique_ptr<ChainState> chains = std::make_unique<ChainState>();
  FitSchedule schedule;
  KinematicLimits limits{-500.0f, 500.0f, 0.0f, 500.0f};
  BestModel best;
  StageOutcome outcome;
  int N_par = kNBase + 3;
  int N_chains = 7;
  int idum = -271828;
};

std::unique_ptr<Stage> make_stage() {
  auto s = std::make_unique<Stage>();
  FitState& st = *s->st;
  st.obs.Nl_obs = kNl;
  st.base.N_base = kNBase;
  for (int j = 0; j < kNBase; ++j) st.yav_stuff.YAV_flag[j] = j % 3 == 0 ? 1 : 0;
  st.yav_stuff.N_YAV_components = 4;
  for (int i = 0; i < kNl; ++i) {
    const float l = kFirstWavelength + kStep * static_cast<float>(i);
    st.obs.l_obs[i] = l;
    st.red_factor.red_term[i] = -0.4f * (q_law(l) - q_law(5200.0f));
    for (int j = 0; j < kNBase; ++j)
      st.base.f_base[base_index(j, i)] = st.obase.f_obase[base_index(j, i)] = base_flux(j, l);
  }
  st.n_gauss = 41;
  st.rc_av_stuff.NRC_AV = st.rc_av_stuff.NRC_AV_Default = 15;

  std::array<float, Nb_max> AV_base{};
  std::vector<float> model(kNl);
  update_av_array(st, kNBase, kTrueAV, kTrueYAV, AV_base.data());
  calc_fsyn(st, kTrueX, AV_base.data(), model.data());
  gausssmooth(st, kNl, st.obs.l_obs.data(), model.data(), kTrueV0, kTrueVd, st.n_gauss, kNl, st.obs.l_obs.data(),
              st.obs.f_obs.data());
  for (int i = 0; i < kNl; ++i) {
    // A ripple for noise: 0.2 % against weights of S/N 100.
    st.obs.f_obs[i] *= 1.0f + 0.002f * std::sin(17.3f * static_cast<float>(i));
    st.obs.wei_obs[i] = i % 101 == 50 ? 0.0f : 1.0f / (0.01f * st.obs.f_obs[i]);
  }

  auto& lim = st.parlimits;
  for (int j = 0; j < kNBase; ++j) lim.par_upp[j] = 1.5f;
  lim.par_upp[kNBase] = 1.0f;
  lim.par_upp[kNBase + 1] = 1.0f;
  lim.par_low[kNBase + 2] = 0.5f;
  lim.par_upp[kNBase + 2] = 1.5f;
  auto& tp = st.ziruv_technicalparameters;
  tp.alpha = 1.0f;
  tp.alpha_base = 2.0f;
  tp.eff_target = 0.25f;
  tp.i_AdaptAlpha = 1;
  tp.i_MoveOneParOnly = 1;

  s->schedule = {.N_loops = 5,
                 .Temp_ini = 1000.0f,
                 .Temp_fin = 1.0f,
                 .fini_eps = 5.0f,
                 .ffin_eps = 100.0f,
                 .R_ini = 1.5f,
                 .R_fin = 1.05f,
                 .N_sim = 100,
                 .Nmax_steps = 5000,
                 .i_Worst2Best = 1};
  s->best.v0 = 0.0f;
  s->best.vd = 100.0f;
  // Chains from equal fractions with different extinctions.
  for (int ic = 0; ic < s->N_chains; ++ic) {
    float* c = s->chains->chainpar.chain(ic);
    for (int j = 0; j < kNBase; ++j) c[j] = 1.0f / kNBase;
    c[kNBase] = 0.1f * static_cast<float>(ic);
    c[kNBase + 1] = 0.2f * static_cast<float>(ic % 3);
    c[kNBase + 2] = 1.0f;
  }
  return s;
}

// 101 blanks, then light fractions only.
bool is_continuation_line(const std::string& line) {
  return line.size() > 101 && line.find_first_not_of(' ') > 101 &&
         line.find_first_not_of(" 0123456789.-") == std::string::npos;
}

TEST(FitLoopRecovery, TwelveElementsWithExtraExtinction) {
  auto s = make_stage();
  std::ostringstream log;
  std::streambuf* old = std::cout.rdbuf(log.rdbuf());
  fit_devuduz(*s->st, 1, s->idum, s->schedule, s->limits, s->best, s->outcome, kNl, 0, s->N_par, *s->chains,
              s->N_chains, 0);
  std::cout.rdbuf(old);

  // The last loop runs at temperature 1, so the best point lies within the
  // posterior spread of S/N 100 weights, widest for YAV, which trades
  // against the fractions of the elements it dims.
  EXPECT_NEAR(s->best.v0, kTrueV0, 3.0f);
  EXPECT_NEAR(s->best.vd, kTrueVd, 5.0f);
  EXPECT_NEAR(s->best.AV, kTrueAV, 0.05f);
  EXPECT_NEAR(s->best.YAV, kTrueYAV, 0.15f);
  for (int j = 0; j < kNBase; ++j) EXPECT_NEAR(s->best.x[j], kTrueX[j], 0.05f) << "element " << j + 1;
  // At the level of the ripple: 0.2 % at S/N 100 gives 0.02 per pixel.
  EXPECT_LT(2.0f * s->chains->GE_min / kNl, 0.03f);

  // Every loop logs its line and one continuation line for elements 11 and 12.
  std::istringstream in(log.str());
  int loop_lines = 0, continuation_lines = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("FitScub", 0) == 0 && line.find("RC-test") == std::string::npos) ++loop_lines;
    if (is_continuation_line(line)) ++continuation_lines;
  }
  EXPECT_EQ(loop_lines, 5);
  EXPECT_EQ(continuation_lines, 5);
}

}  // namespace
}  // namespace korvendal
