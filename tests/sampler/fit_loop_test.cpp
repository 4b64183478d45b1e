// The fit loop on a small synthetic galaxy: the steps that need the model
// (agreement test, extinction grid, kinematics refit) and whole stages.
#include "sampler/fit_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>
#include <cmath>

#include "model/chi2.h"
#include "model/fast_chi2.h"
#include "model/synthesis.h"
#include "run/run_state.h"
#include "sampler/extinction_grid.h"
#include "sampler/fast_chi2_check.h"
#include "sampler/fit_loop_fixture.h"
#include "sampler/kinematic_chi2.h"
#include "sampler/kinematics_refit.h"
#include "sampler/line_search.h"
#include "sampler/random.h"

namespace korvendal {
namespace {

using fit_loop_testing::CoutCapture;
using fit_loop_testing::FitProblem;
using fit_loop_testing::kTrueAV;
using fit_loop_testing::kTrueV0;
using fit_loop_testing::kTrueVd;
using fit_loop_testing::kTrueX;
using fit_loop_testing::make_fit_problem;

bool starts_with(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// Lines the fast chi-square writes itself when a series proves too short
// during an evaluation; they come whatever the print level.
bool is_series_resize_report(const std::string& line) {
  return starts_with(line, "[VeryFastF_chi2] ATT!! Resized NRC_AV") || starts_with(line, "@@@@") ||
         starts_with(line, " [calc_RC_terms] SERIOUS BUG!");
}

std::vector<std::string> without_series_resize_reports(const std::vector<std::string>& lines) {
  std::vector<std::string> kept;
  std::copy_if(lines.begin(), lines.end(), std::back_inserter(kept),
               [](const std::string& l) { return !is_series_resize_report(l); });
  return kept;
}

TEST(FastChi2Check, LengthensTheSeriesUntilFastAndExactAgree) {
  auto p = make_fit_problem();
  FitState& st = *p->st;
  fit_loop_testing::use_unbroadened_galaxy(*p);
  st.rc_av_stuff.NRC_AV = 1;
  calc_rc_terms(st);
  CoutCapture out;
  check_fast_chi2(st, 1, kTrueX, 1.0f, 0.0f, 1);
  const auto lines = without_series_resize_reports(out.lines());
  ASSERT_GE(lines.size(), 2u);
  int last_raised_to = 0;
  for (std::size_t n = 0; n + 1 < lines.size(); ++n) {
    const std::string& l = lines[n];
    EXPECT_TRUE(starts_with(l, "fitspec  1  ATT: Increasing # of terms in AV-series...")) << l;
    // NRC_AV before and after, in i2 fields at the end of the line.
    const int from = std::stoi(l.substr(l.size() - 9, 2));
    last_raised_to = std::stoi(l.substr(l.size() - 2));
    EXPECT_EQ(l.substr(l.size() - 7, 5), " ==> ") << l;
    EXPECT_EQ(last_raised_to, from + 1) << l;
  }
  EXPECT_GE(st.rc_av_stuff.NRC_AV, last_raised_to);
  EXPECT_EQ(st.rc_av_stuff.i_RC_Crash_FLAG, 0);
  EXPECT_TRUE(starts_with(lines.back(), "FitScub  1  RC-test: Fast chi2 = ")) << lines.back();
  // The test is made at the extinction asked for, which is above the 0.3 floor.
  EXPECT_NE(lines.back().find("for AV_test =  1.000 YAV_test =  0.000"), std::string::npos) << lines.back();

  std::array<float, Nb_max> AV_base{};
  update_av_array(st, st.base.N_base, 1.0f, 0.0f, AV_base.data());
  const float fast = veryfastf_chi2(st, kTrueX, AV_base.data(), 0);
  const float slow = slowf_chi2(st, kTrueX, AV_base.data());
  EXPECT_LE(std::fabs(fast - slow), 0.001f * slow);
}

TEST(ExtinctionGridSearch, PolishesChainMinimaAndTheGlobalBest) {
  auto p = make_fit_problem();
  fit_loop_testing::use_unbroadened_galaxy(*p);
  ChainState& c = *p->chains;
  const int iAV = p->N_par - 3;
  // Chain 0's minimum and the global best sit at the true fractions with AV off by 0.06.
  const float off[6] = {kTrueX[0], kTrueX[1], kTrueX[2], kTrueAV + 0.06f, 0.0f, 1.0f};
  std::copy_n(off, 6, c.cpar_min.chain(0));
  std::copy_n(off, 6, c.Gpar_min.data());
  c.CEne_min[0] = c.GE_min = p->energy(off);
  for (int k = 0; k < 6; ++k) c.chainpar(k, 0) = 0.3f;
  // Chain 1's minimum has an energy no grid point can beat.
  c.CEne_min[1] = -1.0f;
  std::copy_n(off, 6, c.cpar_min.chain(1));

  float eps[6] = {};
  eps[iAV] = 0.01f;  // half width max(5 x 0.01, 0.1) = 0.1
  const float before = c.CEne_min[0];
  EXPECT_EQ(extinction_grid_search(*p->st, p->N_par, 2, eps, c), 1);

  EXPECT_LT(c.CEne_min[0], before);
  EXPECT_NEAR(c.cpar_min(iAV, 0), kTrueAV, 0.2f / 99.0f);
  EXPECT_EQ(c.chainpar(iAV, 0), c.cpar_min(iAV, 0));
  EXPECT_EQ(c.chainpar(0, 0), 0.3f);        // the chain keeps its own fractions
  EXPECT_EQ(c.cpar_min(0, 0), kTrueX[0]);   // and so does its minimum
  EXPECT_FLOAT_EQ(c.CEne_min[0], p->energy(c.cpar_min.chain(0)));
  EXPECT_EQ(c.cpar_min(iAV, 1), kTrueAV + 0.06f);
  EXPECT_EQ(c.CEne_min[1], -1.0f);
  EXPECT_EQ(c.Gpar_min[iAV], c.cpar_min(iAV, 0));
  EXPECT_EQ(c.GE_min, c.CEne_min[0]);
}

class KinematicsRefitTest : public ::testing::Test {
 protected:
  // The unbroadened best model at the true point, ready for the searches.
  void SetUp() override {
    FitState& st = *p->st;
    GoldensearchAuxRecord& g = st.goldensearch_aux;
    g.Nl_golden = st.obs.Nl_obs;
    std::copy_n(st.obs.l_obs.begin(), st.obs.Nl_obs, g.l_golden.begin());
    fit_loop_testing::unbroadened_model(st, kTrueX, kTrueAV, g.f_golden.data());
    g.v0_golden = kTrueV0;
    g.vd_golden = 200.0f;
  }
  std::unique_ptr<FitProblem> p = make_fit_problem();
};

TEST_F(KinematicsRefitTest, FindsShiftAndDispersionTakingTheDispersionByMagnitude) {
  FitState& st = *p->st;
  // At the true shift the dispersion search from (0, 500) goes downhill
  // through 0 and ends on the negative side, where the chi-square mirrors the
  // positive one.
  float ax = 0.0f, bx = 500.0f, cx, fa, fb, fc, xmin;
  mnbrak(st, ax, bx, cx, fa, fb, fc, fun_vd_chi2);
  golden(st, ax, bx, cx, fun_vd_chi2, 9.9999997e-07f, xmin);
  EXPECT_LT(xmin, 0.0f);

  const float chi2 = refit_kinematics(st, p->limits);
  EXPECT_NEAR(st.goldensearch_aux.vd_golden, kTrueVd, 1.0f);
  EXPECT_NEAR(st.goldensearch_aux.v0_golden, kTrueV0, 2.0f);
  EXPECT_FLOAT_EQ(chi2, fun_v0_chi2(st, st.goldensearch_aux.v0_golden));
}

TEST_F(KinematicsRefitTest, KeepsValuesOutsideTheLimits) {
  FitState& st = *p->st;
  st.goldensearch_aux.v0_golden = 0.0f;
  KinematicLimits limits = p->limits;
  limits.v0_upp = 20.0f;   // the true shift of 40 km/s is outside
  limits.vd_upp = 100.0f;  // and so is the true dispersion
  const float chi2_0 = fun_v0_chi2(st, 0.0f);
  ASSERT_GT(chi2_0, fun_v0_chi2(st, kTrueV0));
  EXPECT_EQ(refit_kinematics(st, limits), chi2_0);
  EXPECT_EQ(st.goldensearch_aux.v0_golden, 0.0f);
  EXPECT_EQ(st.goldensearch_aux.vd_golden, 200.0f);
}

// The Temp column of each loop's log line.
std::vector<std::string> logged_temperatures(const std::vector<std::string>& lines) {
  std::vector<std::string> temps;
  for (const auto& line : lines)
    if (starts_with(line, "FitScub") && line.find("RC-test") == std::string::npos) temps.push_back(line.substr(11, 7));
  return temps;
}

bool base_is_unbroadened(const FitState& st) {
  const auto n = static_cast<std::ptrdiff_t>(Nb_max) * st.obs.Nl_obs;
  return std::equal(st.base.f_base.begin(), st.base.f_base.begin() + n, st.obase.f_obase.begin());
}

TEST(FitDevuduz, RunsTheScheduleAndLeavesTheBaseUnbroadened) {
  auto p = make_fit_problem();
  CoutCapture out;
  p->run(1);
  const auto lines = out.lines();
  EXPECT_EQ(logged_temperatures(lines), (std::vector<std::string>{"1.0E+02", "1.0E+01", "1.0E+00"}));
  EXPECT_TRUE(starts_with(lines[0], "[Fit_Devuduz] Smoothing base to v0 =     0.000  & vd =   200.000 km/s..."))
      << lines[0];
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return starts_with(l, "[Fit_Devuduz] REsmoothing base to "); }),
            2);
  EXPECT_TRUE(base_is_unbroadened(*p->st));

  // The outcome and the best model are those of the chains.
  EXPECT_GT(p->outcome.N_steps_tot, 0);
  EXPECT_EQ(p->outcome.N_steps_tot % p->N_chains, 0);
  EXPECT_GT(p->outcome.eff_fit, 0.0f);
  EXPECT_LE(p->outcome.eff_fit, 1.0f);
  const ChainState& c = *p->chains;
  for (int j = 0; j < 3; ++j) EXPECT_EQ(p->best.x[j], c.Gpar_min[j]);
  EXPECT_EQ(p->best.AV, c.Gpar_min[3]);
  for (int ic = 0; ic < p->N_chains; ++ic) EXPECT_LE(c.GE_min, c.CEne_min[ic]);
}

TEST(FitDevuduz, RecoversKinematicsFractionsAndExtinction) {
  auto p = make_fit_problem();
  CoutCapture quiet;
  p->run(1);
  EXPECT_NEAR(p->best.v0, kTrueV0, 2.0f);
  EXPECT_NEAR(p->best.vd, kTrueVd, 2.0f);
  for (int j = 0; j < 3; ++j) EXPECT_NEAR(p->best.x[j], kTrueX[j], 0.01f) << j;
  EXPECT_NEAR(p->best.AV, kTrueAV, 0.01f);
  EXPECT_EQ(p->best.YAV, 0.0f);
  // The 1 % sine ripple at S/N 100 leaves a chi-square of 1/2 per pixel.
  EXPECT_NEAR(2.0f * p->chains->GE_min / static_cast<float>(p->Nl_eff), 0.5f, 0.05f);
}

TEST(FitDevuduz, FixedKinematicsKeepTheirValuesAndTheBaseIsRestored) {
  auto p = make_fit_problem();
  p->schedule.N_loops = 1;
  CoutCapture out;
  p->run(1, /*IsKinFixed=*/1);
  EXPECT_EQ(p->best.v0, 0.0f);
  EXPECT_EQ(p->best.vd, 200.0f);
  EXPECT_TRUE(base_is_unbroadened(*p->st));
  const auto lines = out.lines();
  EXPECT_EQ(logged_temperatures(lines), std::vector<std::string>{"1.0E+02"});
  for (const auto& l : lines) EXPECT_FALSE(starts_with(l, "[Fit_Devuduz] REsmoothing")) << l;
}

TEST(FitDevuduz, StageWithoutLoopsLeavesTheBaseUnbroadenedAndNoSteps) {
  auto p = make_fit_problem();
  p->schedule.N_loops = 0;
  p->outcome.eff_fit = -1.0f;
  CoutCapture quiet;
  p->run(1);
  EXPECT_TRUE(base_is_unbroadened(*p->st));
  EXPECT_EQ(p->outcome.N_steps_tot, 0);
  EXPECT_EQ(p->outcome.eff_fit, 0.0f);
  // The minima restart from the chains: the best is the lowest chain.
  const ChainState& c = *p->chains;
  for (int ic = 0; ic < p->N_chains; ++ic) EXPECT_LE(c.GE_min, c.CEne_min[ic]);
}

// Two elements whose first one is the galaxy exactly (values exact in
// binary): every chain sits at x = (1, 0), where the chi-square is 0.
TEST(FitDevuduz, BestPointOfAStageIsAChainEvenAtZeroEnergy) {
  auto st = make_run_state();
  const float b1[8] = {1.0f, 2.0f, 1.0f, 0.5f, 1.0f, 2.0f, 1.0f, 0.5f};
  const float b2[8] = {2.0f, 1.0f, 0.5f, 1.0f, 0.5f, 0.5f, 2.0f, 1.0f};
  st->obs.Nl_obs = 8;
  st->base.N_base = 2;
  for (int i = 0; i < 8; ++i) {
    st->obs.l_obs[i] = 4000.0f + 100.0f * static_cast<float>(i);
    st->base.f_base[base_index(0, i)] = st->obase.f_obase[base_index(0, i)] = b1[i];
    st->base.f_base[base_index(1, i)] = st->obase.f_obase[base_index(1, i)] = b2[i];
    st->red_factor.red_term[i] = 0.05f * static_cast<float>(i);
    st->obs.f_obs[i] = b1[i];
    st->obs.wei_obs[i] = 1.0f;
  }
  st->rc_av_stuff.NRC_AV = 8;
  st->IsThisAnFXKFit = 1;  // no broadening: the base stays as given
  auto chains = std::make_unique<ChainState>();
  const float exact[5] = {1.0f, 0.0f, 0.0f, 0.0f, 1.0f};
  for (int ic = 0; ic < 3; ++ic) std::copy_n(exact, 5, chains->chainpar.chain(ic));
  // A best point left over from an earlier stage.
  const float stale[5] = {0.2f, 0.8f, 0.7f, 0.0f, 1.0f};
  std::copy_n(stale, 5, chains->Gpar_min.begin());
  chains->GE_min = 123.0f;

  FitSchedule schedule;  // no loop: only the entry runs
  BestModel best;
  StageOutcome outcome;
  int idum = -1;
  fit_devuduz(*st, 0, idum, schedule, KinematicLimits{}, best, outcome, 8, 0, 5, *chains, 3, 1);
  EXPECT_EQ(chains->CEne_min[0], 0.0f);
  EXPECT_EQ(chains->GE_min, 0.0f);
  EXPECT_TRUE(std::equal(exact, exact + 5, chains->Gpar_min.begin()));
  EXPECT_EQ(best.x[0], 1.0f);
  EXPECT_EQ(best.x[1], 0.0f);
}

TEST(FitDevuduz, SilentExceptForTheSeriesWarning) {
  auto p = make_fit_problem();
  p->schedule.N_loops = 2;
  p->st->rc_av_stuff.NRC_AV = 1;  // too short for the test at AV >= 0.3
  p->st->parlimits.par_upp[3] = 1.0f;
  CoutCapture out;
  p->run(0);
  const auto lines = without_series_resize_reports(out.lines());
  ASSERT_FALSE(lines.empty());
  for (const auto& l : lines) EXPECT_TRUE(starts_with(l, "fitspec")) << l;
}

TEST(FitDevuduz, SameSeedSameFit) {
  auto a = make_fit_problem();
  auto b = make_fit_problem();
  a->schedule.N_loops = b->schedule.N_loops = 2;
  {
    // Each problem's fit state holds its own generator.
    CoutCapture quiet;
    a->run(1);
    b->run(1);
  }
  EXPECT_EQ(a->chains->GE_min, b->chains->GE_min);
  EXPECT_EQ(a->best.v0, b->best.v0);
  EXPECT_EQ(a->best.vd, b->best.vd);
  EXPECT_EQ(a->idum, b->idum);
  EXPECT_EQ(a->outcome.N_steps_tot, b->outcome.N_steps_tot);
}

}  // namespace
}  // namespace korvendal
