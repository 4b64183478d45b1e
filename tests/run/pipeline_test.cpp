#include "run/pipeline.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>

#include "core/errors.h"
#include "input/prepared_input.h"
#include "model/broadening.h"
#include "model/extinction.h"
#include "model/synthesis.h"
#include "run/fit_startup.h"
#include "run/reduced_base_stage.h"
#include "run/run_state.h"
#include "run/run_test_support.h"
#include "sampler/random.h"
#include "sampler/sampler_scratch.h"
#include "textio/text.h"

namespace korvendal {
namespace {

using testing::CoutCapture;
using testing::read_file;
using testing::ScratchDir;

int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A prepared galaxy small enough to fit in a moment: three base elements
// with their own continuum slopes and absorption lines, 400 pixels, and an
// observed spectrum made from them (x = 0.5, 0.3, 0.2, AV = 0.2, broadened
// to v0 = 30, vd = 120) with a 1% error. The configuration is the example's
// with small stage sizes and quiet fits.
class PipelineTest : public ::testing::Test {
 protected:
  static constexpr int kNbase = 3;
  static constexpr int kNl = 400;

  void SetUp() override {
    st = make_run_state();
    g = std::make_unique<GalaxyFit>();
    g->reset();
    read_config(std::string(KORVENDAL_SOURCE_DIR) + "/examples/config", g->config);
    Config& c = g->config;
    c.i_verbose = 0;
    c.i_verbose_main = 1;
    c.N_chains = 4;
    c.N_loops_FF = 2;
    c.fN_sim_FF = 5.0f;
    c.fNmax_steps_FF = 20.0f;
    c.clip_method_option = "NOCLIP";
    c.N_loops_EX0s = 0;
    store_config_settings(*st, c);
    run.fit_mode = "FIT";
    run.dir_out = fixed_text(dir.path().string() + "/", 100);
    g->row.arq_out = fixed_text("galaxy.out", 100);
    g->row.red_law_option = "CCM";
    g->row.v0_ini = 0.0f;
    g->row.vd_ini = 100.0f;
    g->idum = -11;
    st->sampler_scratch->random = RandomState{};
    make_galaxy();
  }

  void make_galaxy() {
    FitState& s = *st;
    s.base.N_base = kNbase;
    s.obs.Nl_obs = kNl;
    const float lines[kNbase][2] = {{4100.0f, 4250.0f}, {4150.0f, 4300.0f}, {4200.0f, 4120.0f}};
    for (int i = 0; i < kNl; ++i) {
      const float l = 4000.0f + static_cast<float>(i);
      s.obs.l_obs[i] = l;
      for (int j = 0; j < kNbase; ++j) {
        float f = 1.0f + (0.4f * static_cast<float>(j) - 0.4f) * (l - 4200.0f) / 200.0f;
        for (float centre : lines[j]) f -= 0.5f * std::exp(-0.5f * (l - centre) * (l - centre) / 4.0f);
        s.base.f_base[base_index(j, i)] = f;
        s.obase.f_obase[base_index(j, i)] = f;
      }
    }
    for (int j = 0; j < kNbase; ++j) {
      s.calcmass.LtoM_base[j] = 1.0f / static_cast<float>(j + 1);
      s.age_and_met.age_base[j] = 1e9f * static_cast<float>(j + 1);
      s.age_and_met.Z_base[j] = 0.02f;
      s.prepared_input->Mstars[j] = 1.0f;
    }
    s.calcmass.fobs_norm = 1.0f;
    calc_red_term("CCM", 4200.0f, 3.1f, kNl, s.obs.l_obs.data(), s.red_factor.red_term.data(), s.calcmass.q_norm);

    // The observation: the model of known parameters.
    const float x[kNbase] = {0.5f, 0.3f, 0.2f};
    std::array<float, kNbase> AV_base{};
    update_av_array(s, kNbase, 0.2f, 0.0f, AV_base.data());
    kcalc_fsyn(s, kNl, x, AV_base.data(), 30.0f, 120.0f, s.obs.f_obs.data());
    for (int i = 0; i < kNl; ++i) {
      // Ends of the grid are the kinematic cushion: not fitted.
      const bool fitted = i >= 20 && i < kNl - 20;
      s.obs.wei_obs[i] = fitted ? 100.0f : 0.0f;
      s.prepared_input->f_mask[i] = fitted ? 1.0f : 0.0f;
    }
    g->Nl_eff = g->NOl_eff = kNl - 40;
  }

  // Start-up and the stages, console captured.
  std::string run_galaxy() {
    CoutCapture out;
    fit_startup(*st, *g, run.fit_mode);
    run_fit_pipeline(*st, *g, run);
    return out.text();
  }

  ScratchDir dir;
  GridHeader run;
  std::unique_ptr<FitState> st;
  std::unique_ptr<GalaxyFit> g;
};

// Nothing clipped and first fits that end hard-converged at temperature 1:
// neither re-fit nor burn-in runs, and their clocks stay at zero.
TEST_F(PipelineTest, FitWithoutClippingOrBurnIn) {
  g->config.Temp_fin_FF = 1.0f;
  g->config.i_GR_Method_FF = 1;
  g->config.R_BI = g->config.R_fin_FF;
  const std::string out = run_galaxy();

  EXPECT_EQ(count_of(out, "* STARTING FIRST FITS ..."), 1);
  EXPECT_EQ(count_of(out, "* CLIP>  Clipped     0 points with > 3.0 sigma residuals with method = NOCLIP."
                          "  No re-fitting needed!\n"),
            1);
  EXPECT_EQ(count_of(out, "* No T = 1 & Hard-GR-test refit needed. Burn-in is already over!\n"), 1);
  EXPECT_EQ(count_of(out, "RE-FIT"), 0);
  EXPECT_EQ(count_of(out, "BURN-IN LOOP"), 0);
  EXPECT_EQ(count_of(out, "EX0s FITS"), 0);
  EXPECT_EQ(g->i_Burn_In_FLAG, 1);
  EXPECT_EQ(g->timing.RF.cpu_total, 0.0f);
  EXPECT_EQ(g->timing.BI.cpu_total, 0.0f);
  EXPECT_EQ(g->timing.EX0.cpu_total, 0.0f);
  EXPECT_GT(g->timing.FF.cpu_total, 0.0f);
  EXPECT_GT(g->Nglobal_steps, 0);

  // The fit found the kinematics it was made with.
  EXPECT_NEAR(g->best.v0, 30.0f, 10.0f);
  EXPECT_NEAR(g->best.vd, 120.0f, 20.0f);

  // Without a refit the result file shows the full base and the main fit.
  EXPECT_EQ(g->NEX0s_base, kNbase);
  EXPECT_EQ(g->v0_before_EX0s, g->best.v0);
  for (int k = 0; k < kNbase + 3; ++k) EXPECT_EQ(g->chains_EX0s.Gpar_min[k], g->chains.Gpar_min[k]);

  const std::string result = read_file(dir.file("galaxy.out"));
  EXPECT_EQ(result.rfind(std::string(67, '#') + "\n## OUTPUT of KorvendalChains_v04PRATOX ##\n", 0), 0u);
  EXPECT_NE(result.find("    0    NOCLIP"), std::string::npos);
}

// A soft first-fit test always asks for the burn-in, run under its own
// convergence test.
TEST_F(PipelineTest, SoftFirstFitsRunTheBurnIn) {
  g->config.Temp_fin_FF = 1.0f;
  g->config.i_GR_Method_FF = 0;
  g->config.i_GR_Method_BI = 1;
  const std::string out = run_galaxy();
  EXPECT_EQ(count_of(out, "* STARTING FINAL BURN-IN LOOP...\n"), 1);
  EXPECT_NE(out.find("  Method =  1  (0/1=Soft/Hard)\n" + std::string(80, '*')), std::string::npos);
  EXPECT_EQ(st->ziruv_technicalparameters.i_GR_Method, 1);
  EXPECT_GT(g->timing.BI.cpu_total, 0.0f);
}

// Clipping against the first fits' model: a spoiled pixel is clipped, the
// re-fit runs, and the clip shows in the weights and the mask.
TEST_F(PipelineTest, ClippedPixelsAreRefitted) {
  g->config.clip_method_option = "NSIGMA";
  g->config.sig_clip_threshold = 9.0f;  // above what the short fits leave
  st->obs.f_obs[200] += 1.0f;           // 100 errors off
  const std::string out = run_galaxy();
  EXPECT_EQ(count_of(out, "* STARTING RE-FIT AFTER CLIPPING ...\n* Cliped     1 points with > 9.0 sigma"), 1);
  EXPECT_EQ(g->Ntot_cliped, 1);
  EXPECT_EQ(g->Nl_eff, kNl - 41);
  EXPECT_EQ(st->obs.wei_obs[200], 0.0f);
  EXPECT_EQ(st->prepared_input->f_mask[200], -1.0f);
  EXPECT_GT(g->timing.RF.cpu_total, 0.0f);
}

// A posterior-sampling galaxy: freeze-in with the sampler's adaptations off,
// then every step of the sampling loop in the step file named by arq_out
// alone. No result file.
TEST_F(PipelineTest, PosteriorSamplingWritesTheStepFile) {
  run.fit_mode = "PDF";
  g->row.arq_out = fixed_text(dir.file("galaxy.pdf"), 100);
  g->config.R_BI = 2.0f;  // loose, so that the freeze-in ends soon
  const std::string out = run_galaxy();

  EXPECT_EQ(count_of(out, "* STARTING FREEZE-IN LOOP...\n"), 1);
  EXPECT_EQ(count_of(out, "* STARTING PDF SAMPLING...\n"), 1);
  EXPECT_EQ(g->IsKinFixed, 1);
  const ZiruvTechnicalParameters& z = st->ziruv_technicalparameters;
  EXPECT_EQ(z.i_MoveWorstPar, 0);
  EXPECT_EQ(z.i_AdaptAlpha, 0);
  EXPECT_EQ(z.alpha_base, 1.0f);
  for (int k = 0; k < kNbase + 3; ++k) EXPECT_EQ(z.i_HelpParMove2Average[k], 0);
  EXPECT_FALSE(std::filesystem::exists(dir.file("galaxy.out")));

  std::istringstream steps(read_file(dir.file("galaxy.pdf")));
  std::string line;
  int header = 0;
  int data = 0;
  while (std::getline(steps, line)) (line.rfind("#", 0) == 0 ? header : data)++;
  EXPECT_EQ(header, 15);
  EXPECT_GT(g->N_FreezeIn, 0);
  EXPECT_GT(data, 0);
  EXPECT_EQ(data % g->config.N_chains, 0);
  EXPECT_NE(read_file(dir.file("galaxy.pdf")).find(
                "# N_FreezeIn  " + std::string(8 - std::to_string(g->N_FreezeIn).size(), ' ') +
                std::to_string(g->N_FreezeIn) + "\n"),
            std::string::npos);
}

// Fixed kinematics stay at the grid row's values through every stage; a
// built-in power law shows no mass.
TEST_F(PipelineTest, FixedKinematicsKeepTheStartingValues) {
  run.fit_mode = "FXK";
  g->row.v0_ini = 25.0f;
  g->row.vd_ini = 110.0f;
  st->calcmass.i_FitPowerLaw = 1;
  run_galaxy();
  EXPECT_EQ(g->best.v0, 25.0f);
  EXPECT_EQ(g->best.vd, 110.0f);
  EXPECT_EQ(g->IsKinFixed, 1);
  EXPECT_EQ(st->calcmass.LtoM_base[kNbase - 1], 0.0f);
  EXPECT_NE(read_file(dir.file("galaxy.out")).find("  25.00                                  [v0_min  (km/s)]"),
            std::string::npos);
}

// The reduced-base refit is the last fit: it runs under its own sampler
// settings, starts from the main fit's kinematics and reports its base.
TEST_F(PipelineTest, ReducedBaseRefitRunsLast) {
  Config& c = g->config;
  c.N_loops_EX0s = 1;
  c.eff_target_EX0s = 0.3f;
  c.i_GR_Method_EX0s = 1;
  const std::string out = run_galaxy();
  EXPECT_EQ(count_of(out, "* STARTING EX0s FITS ...\n"), 1);
  EXPECT_LT(out.find("* STARTING FINAL BURN-IN LOOP"), out.find("* STARTING EX0s FITS"));
  EXPECT_EQ(st->ziruv_technicalparameters.eff_target, 0.3f);
  EXPECT_EQ(st->ziruv_technicalparameters.i_GR_Method, 1);
  EXPECT_EQ(g->NEX0s_base, kNbase);  // three elements: the smallest reduced base
  // Its best model comes from its own copy of the chains.
  for (int j = 0; j < kNbase; ++j) EXPECT_EQ(g->best.x[j], g->chains_EX0s.Gpar_min[j]);
  EXPECT_NE(g->v0_before_EX0s, 0.0f);
  EXPECT_TRUE(std::filesystem::exists(dir.file("galaxy.out")));
}

// A refit that scales its step numbers raises them to its own floor, so
// step factors of 0 are legal there and the galaxy gets its result file.
// Without scaling the same factors stop the run at start-up, before any fit.
TEST_F(PipelineTest, RefitStepFactorsAreCheckedWhereUsed) {
  Config& c = g->config;
  c.N_loops_EX0s = 1;
  c.i_verbose = 1;
  c.fN_sim_EX0s = 0.0f;
  c.fNmax_steps_EX0s = 0.0f;
  c.i_EX0sScaleSteps = 1;
  const std::string out = run_galaxy();
  EXPECT_NE(out.find("[EX0s_Fit_Ziruv] N_sim      scaled to       60\n"), std::string::npos) << out;
  EXPECT_NE(out.find("[EX0s_Fit_Ziruv] Nmax_steps scaled to      600\n"), std::string::npos) << out;
  EXPECT_TRUE(std::filesystem::exists(dir.file("galaxy.out")));

  c.i_EX0sScaleSteps = 0;
  CoutCapture capture;
  EXPECT_THROW(fit_startup(*st, *g, run.fit_mode), FatalStop);
  EXPECT_NE(capture.text().find("[MAIN] Bad fN_sim_EX0s: N_par * fN_sim_EX0s ="), std::string::npos)
      << capture.text();
  // A refit that does not run leaves its factors unused.
  c.N_loops_EX0s = 0;
  EXPECT_NO_THROW(fit_startup(*st, *g, run.fit_mode));
  c.N_loops_EX0s = 1;
  EXPECT_NO_THROW(fit_startup(*st, *g, "PDF"));
}

// The same seed gives the same fit.
TEST_F(PipelineTest, SameSeedSameFit) {
  run_galaxy();
  const std::string first = read_file(dir.file("galaxy.out"));
  const BestModel best = g->best;
  SetUp();
  run_galaxy();
  EXPECT_EQ(g->best.x, best.x);
  EXPECT_EQ(g->best.AV, best.AV);
  EXPECT_EQ(g->best.v0, best.v0);
  EXPECT_EQ(g->best.vd, best.vd);
}

}  // namespace
}  // namespace korvendal
