/*
 * Runs the reduced-base refit on a synthetic galaxy whose true mixture is known, and checks both
 * the answer and the bookkeeping around it. The problem struct fills the fit state, the chains and
 * the schedule in its constructor, then its run method calls the refit once and leaves the results
 * in the same members. The test then verifies that weak elements were dropped, that the full-size
 * problem was restored, and that the fitted vector was mapped back to full indices.
 */
#include "sampler/reduced_base.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <memory>
#include <sstream>

#include "model/chi2.h"
#include "run/run_state.h"

namespace korvendal {
namespace {

// The parameter vector holds the five light fractions at 0 to 4, then AV at 5, YAV at 6 and one
// more parameter at 7, which makes 8.
constexpr int kNBase = 5, kNPar = 8, kNl = 200, kNChains = 4;
constexpr float kSentinel = 0.25f;  // what the caller left in cpar_min

// Slope, line centre, width and depth all change with j, so no two elements have the same spectrum
// and the fit can tell them apart. Tests call it again to get the exact values stored in the base.
float element_flux(int j, int i) {
  const float l = 4000.0f + 10.0f * static_cast<float>(i);
  const float centre = 4200.0f + 300.0f * static_cast<float>(j);
  const float z = (l - centre) / (15.0f + 5.0f * static_cast<float>(j));
  return 1.0f + 0.1f * static_cast<float>(j) * (l - 5000.0f) / 1000.0f -
         (0.3f + 0.05f * static_cast<float>(j)) * std::exp(-0.5f * z * z);
}

// A fixed-kinematics galaxy made of elements 1 and 3 (0-based 0 and 2) with
// light 0.6 and 0.4 and AV = 0.3, and four chains of a main fit that left a
// little light on the other three elements.
struct RefitProblem {
  std::unique_ptr<FitState> st = make_run_state();
  ChainState chains;
  BestModel best;
  StageOutcome outcome;
  FitSchedule schedule;
  KinematicLimits limits{-500.0f, 500.0f, 0.0f, 500.0f};
  float x_start[kNBase] = {0.55f, 0.01f, 0.38f, 0.02f, 0.04f};

  RefitProblem() {
    FitState& s = *st;
    s.obs.Nl_obs = kNl;
    s.base.N_base = kNBase;
    s.IsThisAnFXKFit = 1;
    s.n_gauss = 31;
    for (int i = 0; i < kNl; ++i) {
      const float l = 4000.0f + 10.0f * static_cast<float>(i);
      s.obs.l_obs[i] = l;
      // The term is zero at 5500 and negative at shorter wavelengths: at 4000 it is -0.15, so AV =
      // 0.3 dims the flux by 10^-0.045, about 0.90.
      s.red_factor.red_term[i] = -0.4f * (5500.0f / l - 1.0f);
      float model = 0.0f;
      for (int j = 0; j < kNBase; ++j) {
        const float b = element_flux(j, i);
        s.obase.f_obase[base_index(j, i)] = b;
        s.base.f_base[base_index(j, i)] = b;
      }
      const float ext = std::pow(10.0f, s.red_factor.red_term[i] * 0.3f);
      model = (0.6f * element_flux(0, i) + 0.4f * element_flux(2, i)) * ext;
      // The 2% ripple is deterministic and cannot be matched by the smooth elements, so the best
      // chi2 stays well above zero and the relative energy comparison has something to measure.
      s.obs.f_obs[i] = model * (1.0f + 0.02f * std::sin(1.7f * static_cast<float>(i)));
      s.obs.wei_obs[i] = 50.0f;
    }
    s.yav_stuff.YAV_flag = {};
    s.yav_stuff.YAV_flag[3] = 1;  // only a dropped element takes YAV
    s.yav_stuff.N_YAV_components = 1;
    s.rc_av_stuff.NRC_AV = 10;
    s.rc_av_stuff.NRC_AV_Default = 10;
    for (int j = 0; j < kNBase; ++j) s.parlimits.par_low[j] = 0.0f, s.parlimits.par_upp[j] = 2.0f;
    s.parlimits.par_low[5] = 0.0f, s.parlimits.par_upp[5] = 1.0f;
    s.parlimits.par_low[6] = 0.0f, s.parlimits.par_upp[6] = 0.5f;
    s.parlimits.par_low[7] = 0.5f, s.parlimits.par_upp[7] = 2.0f;

    auto& z = s.ziruv_technicalparameters;
    z.alpha = 1.0f;
    z.alpha_base = 2.0f;
    z.i_GR_Method = 0;
    z.eff_target = 0.25f;
    z.i_AdaptAlpha = 1;
    z.i_MoveOneParOnly = 1;
    for (int k = 0; k < kNPar; ++k) z.i_HelpParMove2Average[k] = 1, z.prob_HelpParMove2Average[k] = 0.1f;

    for (int ic = 0; ic < kNChains; ++ic) {
      // Moving light from element 0 to element 2 gives the chains different starts while each sum
      // of fractions stays at 1. Chain 3, for example, starts with 0.52 and 0.41.
      const float shift = 0.01f * static_cast<float>(ic);
      const float par[kNPar] = {x_start[0] - shift, x_start[1], x_start[2] + shift, x_start[3], x_start[4],
                                0.25f + shift, 0.05f, 1.0f};
      for (int k = 0; k < kNPar; ++k) chains.chainpar(k, ic) = par[k];
    }
    for (int k = 0; k < kNPar; ++k) chains.Gpar_min[k] = chains.chainpar(k, 0);
    chains.cpar_min.fill(kSentinel);

    schedule.N_loops = 2;
    schedule.Temp_ini = 10.0f, schedule.Temp_fin = 1.0f;
    schedule.fini_eps = 10.0f, schedule.ffin_eps = 100.0f;
    schedule.R_ini = 1.3f, schedule.R_fin = 1.2f;
    schedule.N_sim = 80, schedule.Nmax_steps = 800;
    schedule.i_Worst2Best = 1;
    best.v0 = 12.0f, best.vd = 150.0f;
  }

  // Starts at an impossible count, so the test can tell that the refit wrote it.
  int N_base_Relevant = -1;
  int IsKinFixed = 1;

  void run() {
    int idum = -321;
    std::ostringstream sink;
    std::streambuf* old = std::cout.rdbuf(sink.rdbuf());
    const ReducedBaseOptions options{"CUMUL", 0.1f, 2, 1, 0, 0.5f};
    ex0s_fit_ziruv(*st, 0, idum, schedule, limits, best, outcome, kNl, kNPar, chains, kNChains, x_start, options,
                   IsKinFixed, N_base_Relevant);
    // The old buffer must be back before sink is destroyed, or std::cout would keep a dangling
    // pointer.
    std::cout.rdbuf(old);
  }
};

TEST(ReducedBaseFit, RefitsOnTheKeptElementsAndMapsTheResultBack) {
  RefitProblem p;
  p.run();
  FitState& st = *p.st;

  // Light 0.01, 0.02, 0.04 adds up to 0.07 <= 0.1: elements 1, 3, 4 (0-based)
  // go; the budget scales by 5/8.
  EXPECT_EQ(p.N_base_Relevant, 2);
  // Three of eight parameters go, so 80 x 5/8 = 50 and 800 x 5/8 = 500. The latter is exactly ten
  // cycles of 50, so that floor does not raise it.
  EXPECT_EQ(p.schedule.N_sim, 50);
  EXPECT_EQ(p.schedule.Nmax_steps, 500);
  EXPECT_EQ(p.IsKinFixed, 1);
  EXPECT_GT(p.outcome.N_steps_tot, 0);
  EXPECT_EQ(p.best.v0, 12.0f);
  EXPECT_EQ(p.best.vd, 150.0f);

  // The full problem is back.
  EXPECT_EQ(st.base.N_base, kNBase);
  EXPECT_EQ(st.yav_stuff.N_YAV_components, 1);
  // The flag belongs to a dropped element, so it must reappear at its full index even though the
  // refit had no such element.
  EXPECT_EQ(st.yav_stuff.YAV_flag[3], 1);
  // Indices 6 and 7 lie beyond the five parameters of the reduced problem, so these limits show
  // that the full layout is back.
  EXPECT_EQ(st.parlimits.par_upp[6], 0.5f);
  EXPECT_EQ(st.parlimits.par_low[7], 0.5f);
  for (int j = 0; j < kNBase; ++j)
    for (int i = 0; i < kNl; i += 37) {
      // Exact equality is intended: the base must be restored bit for bit, not recomputed
      // approximately. The stride of 37 samples six pixels per element.
      EXPECT_EQ(st.obase.f_obase[base_index(j, i)], element_flux(j, i));
      EXPECT_EQ(st.base.f_base[base_index(j, i)], element_flux(j, i));
    }

  // Dropped elements carry no light anywhere but in the caller's cpar_min.
  for (int j : {1, 3, 4}) {
    EXPECT_EQ(p.best.x[j], 0.0f);
    EXPECT_EQ(p.chains.Gpar_min[j], 0.0f);
    EXPECT_EQ(p.chains.Gpar_ave[j], 0.0f);
    for (int ic = 0; ic < kNChains; ++ic) {
      EXPECT_EQ(p.chains.chainpar(j, ic), 0.0f);
      EXPECT_EQ(p.chains.cpar_min(j, ic), kSentinel);
    }
  }
  // The best model is the best vector, and the refit found the galaxy.
  EXPECT_EQ(p.best.x[0], p.chains.Gpar_min[0]);
  EXPECT_EQ(p.best.x[2], p.chains.Gpar_min[2]);
  EXPECT_EQ(p.best.AV, p.chains.Gpar_min[5]);
  EXPECT_EQ(p.best.YAV, p.chains.Gpar_min[6]);
  // The ratio removes the overall light scale, leaving only the mixture to compare with 0.6.
  EXPECT_NEAR(p.best.x[0] / (p.best.x[0] + p.best.x[2]), 0.6f, 0.05f);
  EXPECT_NEAR(p.best.AV, 0.3f, 0.05f);
  // Its energy is that of the mapped-back vector on the full base.
  const float chi2 = fpar_slowchi2(st, kNPar, p.chains.Gpar_min.data());
  // Energy is half of chi2. Evaluating the vector on the full base would expose a fraction or
  // extinction value put back at the wrong index.
  EXPECT_NEAR(2.0f * p.chains.GE_min, chi2, 1e-3f * chi2);
  for (int ic = 0; ic < kNChains; ++ic) {
    EXPECT_GT(p.chains.CEne_min[ic], 0.0f);
    EXPECT_GT(p.chains.cpar_min(0, ic), 0.0f);
  }
}

}  // namespace
}  // namespace korvendal
