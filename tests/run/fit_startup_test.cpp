/*
 * Checks what a fit leaves in place before sampling begins. fit_startup runs on a small synthetic
 * galaxy, and the limits, sampler settings, step numbers, starting chains and base tables it
 * writes are compared with exact values. The fixture builds the run state and the galaxy record
 * anew for each test; a test that needs a second clean start calls SetUp again. Expected chains
 * come from replaying the random draws on a separate generator with the same seed. Other tests
 * call the helpers for ranges, step counts and free parameters directly, and the chi-square test
 * first needs fit_startup, because it builds its data from chain 1.
 */
#include "run/fit_startup.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "core/errors.h"
#include "model/broadening.h"
#include "model/synthesis.h"
#include "run/run_state.h"
#include "run/run_test_support.h"
#include "sampler/population_vector.h"
#include "sampler/random.h"
#include "sampler/sampler_scratch.h"

namespace korvendal {
namespace {

using testing::CoutCapture;

// A small prepared galaxy: four base elements on a 60-pixel grid, one with
// extra extinction, and a configuration with distinct values everywhere the
// start-up reads it.
class FitStartupTest : public ::testing::Test {
 protected:
  // With four elements there are seven parameters, indexed from 0: elements 0 to 3, AV 4, YAV 5
  // and fn 6. The literal indices in the tests rest on this number.
  static constexpr int kNbase = 4;
  // The chi-square test's expected message spells this number out as "Nl_eff = 60".
  static constexpr int kNl = 60;

  // Allocates a new state and galaxy, so a repeated call drops everything an earlier fit_startup
  // changed. References taken from the old objects dangle after it.
  void SetUp() override {
    st = make_run_state();
    g = std::make_unique<GalaxyFit>();
    g->reset();
    st->base.N_base = kNbase;
    st->obs.Nl_obs = kNl;
    for (int i = 0; i < kNl; ++i) {
      st->obs.l_obs[i] = 4000.0f + 2.0f * static_cast<float>(i);
      for (int j = 0; j < kNbase; ++j) {
        // Each element has its own level and its own raised pixel, so mixed-up indices show:
        // element 2 is 1.2 at most pixels and 3.2 at pixel 32. The spike also gives broadening
        // something to change.
        const float f = 1.0f + 0.1f * static_cast<float>(j) + (i == 30 + j ? 2.0f : 0.0f);
        st->base.f_base[base_index(j, i)] = f;
        st->obase.f_obase[base_index(j, i)] = f;
      }
    }
    // The flag and the count describe the same thing and are changed together, as the test without
    // YAV components does.
    st->yav_stuff.YAV_flag[2] = 1;
    st->yav_stuff.N_YAV_components = 1;
    st->n_gauss = 21;

    Config& c = g->config;
    c.AV_low = -1.0f;
    c.AV_upp = 4.0f;
    c.YAV_low = -0.5f;
    c.YAV_upp = 2.0f;
    // These limits are wider than the 0.9 to 1.1 in which random chains start fn, so that
    // narrowing is visible in the results.
    c.fn_low = 0.5f;
    c.fn_upp = 2.0f;
    c.v0_low = -500.0f;
    c.v0_upp = 500.0f;
    c.vd_low = 0.0f;
    c.vd_upp = 500.0f;
    c.N_chains = 5;
    // The draw-order test hands the same 0.5 to generate_popvector; change both together.
    c.xmax_PopVector = 0.5f;
    // The two groups differ in both flag and probability, so a parameter given the wrong group's
    // settings is caught.
    c.i_HelpPopVectorMove2Average = 1;
    c.prob_HelpPopVectorMove2Average = 0.4f;
    c.i_HelpAVYAVMove2Average = 0;
    c.prob_HelpAVYAVMove2Average = 0.3f;
    c.eff_target_FF = 0.23f;
    c.i_GR_Method_FF = 1;
    c.fN_sim_FF = 2.5f;
    c.fNmax_steps_FF = 50.0f;
    st->ziruv_technicalparameters.prob_MoveWorstPar = 0.9f;

    g->row.v0_ini = 10.0f;
    g->row.vd_ini = 150.0f;
    g->idum = -7;
  }

  // Restarts the generator, as a galaxy's negative seed does.
  void fresh_generator() {
    // ran2 changes both this state and the seed variable, so both must go back for the same
    // sequence to come again.
    st->sampler_scratch->random = RandomState{};
    g->idum = -7;
  }

  std::unique_ptr<FitState> st;
  std::unique_ptr<GalaxyFit> g;
};

TEST_F(FitStartupTest, SetsLimitsSamplerSettingsAndStepNumbers) {
  fit_startup(*st, *g, "FIT");

  EXPECT_EQ(g->best.v0, 10.0f);
  EXPECT_EQ(g->best.vd, 150.0f);
  EXPECT_EQ(g->IsKinFixed, 0);
  EXPECT_EQ(st->IsThisAnFXKFit, 0);

  const ParlimitsRecord& p = st->parlimits;
  for (int j = 0; j < kNbase; ++j) {
    EXPECT_EQ(p.par_low[j], 0.0f);
    EXPECT_EQ(p.par_upp[j], 2.0f);
  }
  EXPECT_EQ(p.par_low[4], -1.0f);
  EXPECT_EQ(p.par_upp[4], 4.0f);
  EXPECT_EQ(p.par_low[5], -0.5f);
  EXPECT_EQ(p.par_upp[5], 2.0f);
  EXPECT_EQ(p.par_low[6], 0.5f);
  EXPECT_EQ(p.par_upp[6], 2.0f);

  const ZiruvTechnicalParameters& z = st->ziruv_technicalparameters;
  // In parameter order: four elements, AV, YAV, fn. The last one follows the population vector's
  // settings, not those of the extinctions.
  const std::array<int, 7> help = {1, 1, 1, 1, 0, 0, 1};
  const std::array<float, 7> prob = {0.4f, 0.4f, 0.4f, 0.4f, 0.3f, 0.3f, 0.4f};
  for (int k = 0; k < 7; ++k) {
    EXPECT_EQ(z.i_HelpParMove2Average[k], help[k]) << "parameter " << k + 1;
    EXPECT_EQ(z.prob_HelpParMove2Average[k], prob[k]) << "parameter " << k + 1;
  }
  EXPECT_EQ(z.N_par_GR, 6);  // up to YAV: one element has extra extinction
  EXPECT_EQ(z.prob_MoveWorstPar, 0.9f);
  EXPECT_EQ(z.eff_target, 0.23f);
  EXPECT_EQ(z.i_GR_Method, 1);
  EXPECT_EQ(g->N_sim, 17);  // 7 x 2.5 = 17.5, truncated
  // 7 x 50: the step numbers count all seven parameters, fn included, while the convergence test
  // above counts six.
  EXPECT_EQ(g->Nmax_steps, 350);
}

// Chain 1 is flat; each later chain consumes fn, then a population vector,
// then AV and YAV from the galaxy's seed copy, in chain order.
TEST_F(FitStartupTest, StartingChainsFollowTheDrawOrder) {
  fresh_generator();
  fit_startup(*st, *g, "FIT");
  // Compared with the replay's seed at the end, so an extra draw after the last chain shows even
  // when all chain values agree.
  const int idum_after = g->idum;

  const ChainTable& chains = g->chains.chainpar;
  for (int j = 0; j < kNbase; ++j) EXPECT_EQ(chains(j, 0), 0.25f);
  EXPECT_EQ(chains(4, 0), 0.0f);
  EXPECT_EQ(chains(5, 0), 0.0f);
  EXPECT_EQ(chains(6, 0), 1.0f);

  RandomState rng;
  int idum = -7;
  for (int ic = 1; ic < 5; ++ic) {
    // The comparison is exact, so the replay keeps the form from + u * (to - from) in single
    // precision; a rearranged formula could round differently. The same holds for AV and YAV
    // below.
    const float fn = 0.9f + ran2(rng, idum) * (1.1f - 0.9f);
    std::array<float, kNbase> x{};
    generate_popvector(rng, idum, kNbase, 0.5f, x.data());
    // AV starts from 0 although AV_low is -1, and YAV below stops at 1 although YAV_upp is 2.
    const float AV = 0.0f + ran2(rng, idum) * (4.0f - 0.0f);
    const float YAV = 0.0f + ran2(rng, idum) * (1.0f - 0.0f);
    // A chain stores each element multiplied by fn, not the bare population vector.
    for (int j = 0; j < kNbase; ++j) EXPECT_EQ(chains(j, ic), x[j] * fn) << "chain " << ic + 1;
    EXPECT_EQ(chains(4, ic), AV) << "chain " << ic + 1;
    EXPECT_EQ(chains(5, ic), YAV) << "chain " << ic + 1;
    EXPECT_EQ(chains(6, ic), fn) << "chain " << ic + 1;
  }
  EXPECT_EQ(idum_after, idum);
}

TEST_F(FitStartupTest, OneChainDrawsNothing) {
  g->config.N_chains = 1;
  g->idum = 12345;  // a running stream: no re-initialisation
  int probe = -3;
  RandomState& fit_generator = st->sampler_scratch->random;
  // A throwaway draw with a negative seed fills the generator, so that a later draw would differ
  // from the copy taken next.
  ran2(fit_generator, probe);
  // This must be a copy; a reference would follow any change and the comparison below would prove
  // nothing.
  const RandomState before = fit_generator;

  fit_startup(*st, *g, "FIT");

  EXPECT_EQ(g->idum, 12345);
  const RandomState& after = fit_generator;
  EXPECT_EQ(after.iv, before.iv);
  EXPECT_EQ(after.iy, before.iy);
  EXPECT_EQ(after.idum2, before.idum2);
  for (int j = 0; j < kNbase; ++j) EXPECT_EQ(g->chains.chainpar(j, 0), 0.25f);
}

// Whatever the limits, chain 1 starts without extinction, and random chains
// never start with negative extinction.
TEST_F(FitStartupTest, ExtinctionStartsAtOrAboveZero) {
  g->config.AV_low = 0.5f;
  g->config.N_chains = 50;
  fit_startup(*st, *g, "FIT");
  // Chain 1 keeps 0 even though it now lies below AV_low = 0.5; the random chains respect that
  // limit.
  EXPECT_EQ(g->chains.chainpar(4, 0), 0.0f);
  for (int ic = 1; ic < 50; ++ic) EXPECT_GE(g->chains.chainpar(4, ic), 0.5f);

  g->config.AV_low = -1.0f;
  g->config.YAV_low = -1.0f;
  fit_startup(*st, *g, "FIT");
  for (int ic = 1; ic < 50; ++ic) {
    EXPECT_GE(g->chains.chainpar(4, ic), 0.0f);
    EXPECT_GE(g->chains.chainpar(5, ic), 0.0f);
    EXPECT_LE(g->chains.chainpar(5, ic), 1.0f);
    EXPECT_GE(g->chains.chainpar(6, ic), 0.9f);
    EXPECT_LE(g->chains.chainpar(6, ic), 1.1f);
  }
}

// Without extra-extinction components YAV is pinned at 0 everywhere and the
// convergence test stops at AV.
TEST_F(FitStartupTest, NoYavComponentsPinYav) {
  st->yav_stuff.N_YAV_components = 0;
  st->yav_stuff.YAV_flag[2] = 0;
  // Switched on so that the zeros expected for YAV come from its pinning and not from the
  // configuration, while AV does take the setting.
  g->config.i_HelpAVYAVMove2Average = 1;
  fit_startup(*st, *g, "FIT");
  EXPECT_EQ(st->parlimits.par_low[5], 0.0f);
  EXPECT_EQ(st->parlimits.par_upp[5], 0.0f);
  EXPECT_EQ(st->ziruv_technicalparameters.i_HelpParMove2Average[4], 1);
  EXPECT_EQ(st->ziruv_technicalparameters.i_HelpParMove2Average[5], 0);
  EXPECT_EQ(st->ziruv_technicalparameters.prob_HelpParMove2Average[5], 0.0f);
  EXPECT_EQ(st->ziruv_technicalparameters.N_par_GR, 5);
  for (int ic = 0; ic < 5; ++ic) EXPECT_EQ(g->chains.chainpar(5, ic), 0.0f);
}

TEST(StartingRanges, FnNearOneYavAtMostOne) {
  struct Case {
    float fn_low, fn_upp, from, to;
  };
  // The first case is narrowed to 0.9 to 1.1; the second lies inside that interval already and is
  // used as given.
  for (const Case& k : {Case{0.5f, 2.0f, 0.9f, 1.1f}, Case{0.95f, 1.05f, 0.95f, 1.05f}}) {
    Config c;
    c.fn_low = k.fn_low;
    c.fn_upp = k.fn_upp;
    c.AV_low = -1.0f;
    c.AV_upp = 3.0f;
    c.YAV_low = 0.2f;
    c.YAV_upp = 2.0f;
    const StartingRanges r = starting_ranges(c, 2);
    EXPECT_EQ(r.fn.from, k.from);
    EXPECT_EQ(r.fn.to, k.to);
    EXPECT_EQ(r.AV.from, 0.0f);
    EXPECT_EQ(r.AV.to, 3.0f);
    EXPECT_EQ(r.YAV.from, 0.2f);
    EXPECT_EQ(r.YAV.to, 1.0f);
    // Without YAV components the range collapses to 0, even though YAV_low is 0.2.
    const StartingRanges none = starting_ranges(c, 0);
    EXPECT_EQ(none.YAV.from, 0.0f);
    EXPECT_EQ(none.YAV.to, 0.0f);
  }
}

TEST(ConvergenceParameters, LargeBaseRaisesTheWorstParameterPreference) {
  // The elements and AV give 45 + 1 = 46. YAV adds one parameter however many components share it,
  // so three components give 47, not 49.
  EXPECT_EQ(convergence_parameter_count(45, 0), 46);
  EXPECT_EQ(convergence_parameter_count(45, 3), 47);

  auto st = make_run_state();
  auto g = std::make_unique<GalaxyFit>();
  g->reset();
  st->base.N_base = 45;
  st->obs.Nl_obs = 10;
  g->config.N_chains = 1;
  g->config.fN_sim_FF = 1.0f;
  g->config.fNmax_steps_FF = 1.0f;
  // 5/46 is about 0.109, above this 0.05, so the value is raised. In the fixture 5/6 is about 0.83
  // and the 0.9 set there stays.
  st->ziruv_technicalparameters.prob_MoveWorstPar = 0.05f;
  fit_startup(*st, *g, "FIT");
  EXPECT_EQ(st->ziruv_technicalparameters.N_par_GR, 46);
  EXPECT_EQ(st->ziruv_technicalparameters.prob_MoveWorstPar, 5.0f / 46.0f);
}

TEST(StageStepCount, FloatProductTruncated) {
  EXPECT_EQ(stage_step_count(7, 2.5f, "f"), 17);
  EXPECT_EQ(stage_step_count(48, 50.0f, "f"), 2400);
  EXPECT_EQ(stage_step_count(10, 0.1f, "f"), 1);
}

// A stage without steps would never end; one beyond kStageStepsMax would
// run for weeks. A refit that scales its steps accepts 0.
TEST(StageStepCount, UnusableProductsStopTheRun) {
  // 10 x 0.05 = 0.5 truncates to 0 steps, and 1.0000001e7 gives a product just above the maximum
  // of 100000000. 1e30 would not fit an int, and NaN compares false with every bound, so it needs
  // a check that does not depend on exceeding one.
  for (float factor : {0.0f, -1.0f, 0.05f, 1.0000001e7f, 1e30f, std::nanf("")}) {
    CoutCapture out;
    EXPECT_THROW(stage_step_count(10, factor, "fN_sim_FF"), FatalStop) << factor;
    EXPECT_NE(out.text().find("[MAIN] Bad fN_sim_FF: N_par * fN_sim_FF ="), std::string::npos);
  }
  // The maximum itself is accepted: 10 x 1e7 = 100000000.
  EXPECT_EQ(stage_step_count(10, 1e7f, "f"), kStageStepsMax);
  // The fourth argument is the smallest count accepted. With 0, a product of 0.5 truncated to 0
  // passes, but -2 still stops the run.
  EXPECT_EQ(stage_step_count(10, 0.0f, "f", 0), 0);
  EXPECT_EQ(stage_step_count(10, 0.05f, "f", 0), 0);
  CoutCapture out;
  EXPECT_THROW(stage_step_count(10, -0.2f, "f", 0), FatalStop);
}

// A fixed-kinematics fit broadens every element once, into both base
// tables, and says so only when asked to.
TEST_F(FitStartupTest, FixedKinematicsBroadenTheBaseOnce) {
  // Worked out before fit_startup runs, since that overwrites the tables it reads. Elements lie
  // one after another here, 60 values each.
  std::vector<float> expected(static_cast<std::size_t>(kNbase) * kNl);
  std::array<float, kNl> column{};
  for (int j = 0; j < kNbase; ++j) {
    // The copy gives gausssmooth one element's fluxes side by side, whatever order base_index
    // uses.
    for (int i = 0; i < kNl; ++i) column[i] = st->base.f_base[base_index(j, i)];
    gausssmooth(*st, kNl, st->obs.l_obs.data(), column.data(), 10.0f, 150.0f, 21, kNl, st->obs.l_obs.data(),
                expected.data() + j * kNl);
  }

  for (int verbose : {0, 1}) {
    // Needed on each pass: a second start on the same state would broaden an already broadened
    // base.
    SetUp();
    g->config.i_verbose_main = verbose;
    CoutCapture out;
    fit_startup(*st, *g, "FXK");
    EXPECT_EQ(g->IsKinFixed, 1);
    EXPECT_EQ(st->IsThisAnFXKFit, 1);
    for (int j = 0; j < kNbase; ++j) {
      for (int i = 0; i < kNl; ++i) {
        // ASSERT stops at the first wrong pixel instead of reporting up to 240 for each table.
        ASSERT_EQ(st->base.f_base[base_index(j, i)], expected[j * kNl + i]) << j << " " << i;
        ASSERT_EQ(st->obase.f_obase[base_index(j, i)], expected[j * kNl + i]) << j << " " << i;
      }
    }
    if (verbose == 0) {
      EXPECT_EQ(out.text(), "");
    } else {
      EXPECT_EQ(out.text(),
                "[MAIN] FXK-fit: Smoothing base to v0 =    10.000  & vd =   150.000 km/s... once and for all!\n"
                "[MAIN] FXK-fit: ... done!\n");
    }
  }
}

// Starting kinematics outside their limits only warn, whatever the
// verbosity, and the fit keeps them.
TEST_F(FitStartupTest, StartingKinematicsOutsideTheLimitsWarn) {
  g->row.v0_ini = 600.0f;
  CoutCapture out;
  fit_startup(*st, *g, "FIT");
  EXPECT_EQ(out.text(),
            "  [MAIN] Your initial v0/vd values exceed the_low -> _upp  values in the config file!! \n"
            "         I hope you know what you are doing!\n");
  // The value is kept as given, not cut to the limit of 500.
  EXPECT_EQ(g->best.v0, 600.0f);

  // Puts v0 back to 10, so that only vd is at its limit in the second half.
  SetUp();
  g->row.vd_ini = 500.0f;  // on the limit: no warning
  CoutCapture quiet;
  fit_startup(*st, *g, "FIT");
  EXPECT_EQ(quiet.text(), "");
}

// Weights whose squares are normal floats can still leave the data no say:
// with weights of 2e-19 a residual of 1e-4 at every pixel adds terms of
// 4e-46, which round to 0, and every model would have chi-square 0.
TEST_F(FitStartupTest, StartingChiSquareOfZeroAbandonsTheGalaxy) {
  CoutCapture out;
  fit_startup(*st, *g, "FIT");
  std::array<float, kNbase> x{};
  std::array<float, kNbase> AV_base{};
  // Uses the conversion to model inputs on chain 1's seven parameters, so the data built below
  // differ from the starting model by the chosen residual only.
  par_to_model_inputs(*st, kNbase + 3, g->chains.chainpar.chain(0), x.data(), AV_base.data());
  std::array<float, kNl> model{};
  kcalc_fsyn(*st, kNl, x.data(), AV_base.data(), g->best.v0, g->best.vd, model.data());
  for (int i = 0; i < kNl; ++i) {
    st->obs.f_obs[i] = model[i] + 1e-4f;
    // The smallest float above 0 is about 1.4e-45; a term of 4e-46 is less than half of it and so
    // rounds to 0.
    st->obs.wei_obs[i] = 2e-19f;
  }
  g->Nl_eff = kNl;
  // Caught by hand because the exception's value, name and text are all checked, not just its
  // type.
  try {
    require_data_dependent_start(*st, *g);
    ADD_FAILURE() << "no GalaxyAbandoned";
  } catch (const GalaxyAbandoned& e) {
    EXPECT_EQ(e.value(), 0.0f);
    EXPECT_STREQ(e.name(), "chi2");
    EXPECT_NE(std::string(e.what()).find("the starting model's chi-square is 0 over Nl_eff = 60 pixels"),
              std::string::npos)
        << e.what();
  }
  // Weights a thousand times larger let the same residuals count.
  for (int i = 0; i < kNl; ++i) st->obs.wei_obs[i] = 2e-16f;
  // Each term is now (1e-4 x 2e-16)^2 = 4e-40, a subnormal float but not 0, so the sum over 60
  // pixels is positive.
  EXPECT_NO_THROW(require_data_dependent_start(*st, *g));
}

// What counts as a free parameter, against which Nl_eff is measured.
TEST(FreeParameters, CountsWhatTheFitSetsFromTheData) {
  struct Row {
    const char* name;
    float AV_low, AV_upp, YAV_low, YAV_upp;
    int N_YAV_components;
    const char* fit_mode;
    int count;
    const char* made_of;
  };
  // The count is the length of the list beside it: 4 + AV + YAV + v0 + vd = 8. AV and YAV drop out
  // when their two limits are equal, YAV also when no element is flagged, and v0 and vd under FXK.
  // fn is not counted.
  const Row rows[] = {
      {"everything free", -1.0f, 4.0f, 0.0f, 2.0f, 1, "FIT", 8, "4 base elements, AV, YAV, v0, vd"},
      {"sampling fits the kinematics too", -1.0f, 4.0f, 0.0f, 2.0f, 1, "PDF", 8, "4 base elements, AV, YAV, v0, vd"},
      {"no element flagged for YAV", -1.0f, 4.0f, 0.0f, 2.0f, 0, "FIT", 7, "4 base elements, AV, v0, vd"},
      {"kinematics fixed", -1.0f, 4.0f, 0.0f, 2.0f, 1, "FXK", 6, "4 base elements, AV, YAV"},
      {"AV pinned by its limits", 0.5f, 0.5f, 0.0f, 2.0f, 1, "FIT", 7, "4 base elements, YAV, v0, vd"},
      {"YAV pinned by its limits", -1.0f, 4.0f, 0.3f, 0.3f, 1, "FXK", 5, "4 base elements, AV"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Config c;
    c.AV_low = r.AV_low;
    c.AV_upp = r.AV_upp;
    c.YAV_low = r.YAV_low;
    c.YAV_upp = r.YAV_upp;
    const FreeParameters f = free_parameters(c, 4, r.N_YAV_components, r.fit_mode);
    EXPECT_EQ(f.count(), r.count);
    // Three pixels are fewer than the smallest count in the table, 5, so the message fits every
    // row.
    EXPECT_EQ(too_few_pixels_reason(3, f), "## ATT: Nl_eff = 3 is fewer than the " + std::to_string(r.count) +
                                               " free parameters of the fit\n## free parameters: " + r.made_of +
                                               "\n");
  }
}

}  // namespace
}  // namespace korvendal
