#include <gtest/gtest.h>

#include <cmath>

#include "core/errors.h"
#include "input/masks.h"
#include "input/normalisation.h"
#include "input/prepared_input.h"
#include "input/signal_to_noise.h"
#include "input/weights.h"
#include "input_fixture.h"
#include "textio/text.h"

namespace korvendal {
namespace {

using testing_input::CoutCapture;
using testing_input::quiet_settings;
using testing_input::read_file;
using testing_input::ScratchDir;

// A synthesis grid of 12 pixels, 3995 .. 4006, fitted from 3997 to 4004,
// over a base that covers 3900 .. 4100; flux 2 and error 0.5 everywhere.
class PreparedGrid : public ::testing::Test {
 protected:
  FitState& st = testing_input::fresh_state();
  PreparedInput& in = *st.prepared_input;
  ScratchDir dir;
  InputSettings s = quiet_settings(dir.dir());

  void SetUp() override {
    s.l_ini = 3997.0f;
    s.l_fin = 4004.0f;
    s.dl_cushion = 2.0f;
    in.Nl_syn = 12;
    for (int i = 0; i < 12; ++i) {
      in.ol_obs[i] = 3995.0f + static_cast<float>(i);
      in.of_obs[i] = 2.0f;
      in.oerr_obs[i] = 0.5f;
    }
    in.Nl_base = 2;
    in.ol_base[0] = 3900.0f;
    in.ol_base[1] = 4100.0f;
    in.Nl_obs_file = 2;  // the spectrum as read covers the whole grid
    in.l_file[0] = 3990.0f;
    in.l_file[1] = 4010.0f;
  }
  float* wei() { return st.obs.wei_obs.data(); }
};

TEST_F(PreparedGrid, PixelsBeyondTheSpectrumAreMarkedApartFromFlaggedOnes) {
  in.l_file[0] = 3998.0f;
  in.l_file[1] = 4002.5f;
  in.oflag_obs[1] = 99.0f;  // what resampling gives a pixel without error
  in.oflag_obs[5] = 2.0f;   // 4000: flagged in the input
  in.oflag_obs[8] = 99.0f;  // 4003: partly covered, but beyond the last row
  build_pixel_weights(st, s);
  const float expected[12] = {-3, -3, -3, 1, 1, -2, 1, 1, -3, -3, -3, -3};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(in.f_mask[i], expected[i]) << in.ol_obs[i];
}

TEST_F(PreparedGrid, MaskRulesApplyInOrder) {
  s.arq_masks = "masks.txt";
  s.i_verbose_main = 1;
  dir.write("masks.txt",
            "3\n"
            "3998 4001 0.0   [sky line]\n"
            "4000 4002 2.0\n"     // overlaps the first: the later window wins
            "4003 4010 0.5\n");
  in.oflag_obs[4] = 2.0f;  // 3999: flagged inside the weight-0 window
  in.ol_base[0] = 3994.0f;  // coverage less cushion starts at 3996
  CoutCapture out;
  read_masks(st, s);
  build_pixel_weights(st, s);
  EXPECT_EQ(out.text(), "**> Read masks file: masks.txt                                     N_masks =   3\n"
                        "    from dir = " + dir.dir() + "\n");
  // 3995 outside the base less cushion, 3996 outside the fit range, 3997
  // unmasked, 3998 in the weight-0 window, 3999 flagged, 4000-4002 in the
  // later window of weight 2, 4003-4004 weight 0.5, 4005-4006 outside the
  // fit range.
  const float expected[12] = {0, 0, 1, 0, -2, 2, 2, 2, 0.5f, 0.5f, 0, 0};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(in.f_mask[i], expected[i]) << in.ol_obs[i];

  in.of_obs[7] = -1.0f;  // at or below fobs_cut
  in.oerr_obs[8] = 0.0f;  // no error
  compute_chi2_weights(st, s);
  EXPECT_EQ(in.Nl_eff, 4);
  EXPECT_EQ(in.NOl_eff, 4);
  EXPECT_EQ(in.err_obs[2], 0.5f);
  EXPECT_EQ(wei()[2], 2.0f);
  EXPECT_EQ(in.err_obs[9], 1.0f);  // weight 0.5: twice the error, a quarter of the chi-square weight
  EXPECT_EQ(wei()[9], 1.0f);
  EXPECT_EQ(in.err_obs[6], 0.25f);
  for (int i : {0, 1, 3, 4, 7, 8, 10, 11}) {
    EXPECT_EQ(wei()[i], 0.0f) << i;
    EXPECT_EQ(in.err_obs[i], -99.0f) << i;
  }
}

// A slash inside a window's values would leave its weight from the window
// before: the run stops naming the window.
TEST_F(PreparedGrid, MaskWindowCutBySlashStops) {
  s.arq_masks = "masks.txt";
  dir.write("masks.txt", "2\n4000 4001 0\n4003 4010/0.5\n");
  try {
    read_masks(st, s);
    ADD_FAILURE() << "no error";
  } catch (const InputError& e) {
    EXPECT_EQ(e.line(), 3);
    EXPECT_EQ(std::string(e.what()).rfind("mask window 2: a slash cuts lupp_mask after \"4010\" (of "
                                          "\"4010/0.5\") and ends the record before mask_weight is read",
                                          0),
              0u)
        << e.what();
  }
}

TEST_F(PreparedGrid, MoreMaskWindowsThanTheTablesHoldStop) {
  s.arq_masks = "masks.txt";
  dir.write("masks.txt", "14001\n4000 4001 0\n");
  CoutCapture out;
  EXPECT_THROW(read_masks(st, s), FatalStop);
  EXPECT_EQ(out.text().rfind("  [MAIN] OOPS! N_masks > Nl_max:        14001       14000\n", 0), 0u);
}

TEST_F(PreparedGrid, NormalisesByTheMedianOfAnEvenWindow) {
  for (int i = 0; i < 12; ++i) in.of_obs[i] = static_cast<float>(i + 1);
  s.llow_norm = 3999.0f;  // pixels 5, 6, 7, 8
  s.lupp_norm = 4002.0f;
  ASSERT_TRUE(normalise_observed(st, s));
  EXPECT_EQ(st.calcmass.fobs_norm, 6.5f);
  EXPECT_EQ(in.of_obs[12 - 1], 12.0f / 6.5f);
  EXPECT_EQ(in.oerr_obs[0], 0.5f / 6.5f);
}

TEST_F(PreparedGrid, NonPositiveNormalisationWritesTheAbortFile) {
  s.arq_obs = "NGC0000.txt";
  s.arq_out = dir.file("NGC0000.out");
  struct Case {
    float llow_norm, lupp_norm, flux;
    const char* shown;
  };
  for (const Case c : {Case{3999.0f, 4002.0f, -3.0f, "-3.000E+00"},
                       Case{4000.0f, 4000.5f, 2.0f, " 0.000E+00"}}) {  // one pixel in the window
    s.llow_norm = c.llow_norm;
    s.lupp_norm = c.lupp_norm;
    for (int i = 0; i < 12; ++i) in.of_obs[i] = c.flux;
    CoutCapture out;
    EXPECT_FALSE(normalise_observed(st, s));
    const std::string first = std::string("## ATT: fobs_norm =   ") + c.shown + "\n";
    const std::string name = "## arq_obs = " + fixed_text("NGC0000.txt", 100) + "\n";
    EXPECT_EQ(out.text(), first + name + "## Run aborted & silly file produced :(\n");
    EXPECT_EQ(read_file(s.arq_out), first + name + "## Run aborted:(\n");
    EXPECT_EQ(in.of_obs[0], c.flux);  // left as it was
  }
  // A positive flux too small to divide by is no better, and the file says why.
  s.llow_norm = 3999.0f;
  s.lupp_norm = 4002.0f;
  for (int i = 0; i < 12; ++i) in.of_obs[i] = 1e-40f;
  CoutCapture out;
  EXPECT_FALSE(normalise_observed(st, s));
  EXPECT_EQ(read_file(s.arq_out).substr(0, 109),
            "## ATT: fobs_norm =    1.000E-40\n"
            "## fobs_norm is not a normal positive number: the flux cannot be normalised\n");
}

TEST_F(PreparedGrid, BaseElementsAreNormalisedAtLNorm) {
  st.base.N_base = 2;
  for (int i = 0; i < 12; ++i) {
    st.obase.f_obase[base_index(0, i)] = 10.0f + static_cast<float>(i);
    st.obase.f_obase[base_index(1, i)] = 4.0f;
  }
  s.l_norm = 4000.25f;  // a quarter of the way from 4000 (index 5) to 4001
  normalise_base(st, s);
  EXPECT_EQ(st.calcmass.LtoM_base[0], 15.25f);
  EXPECT_EQ(st.calcmass.LtoM_base[1], 4.0f);
  EXPECT_EQ(st.obase.f_obase[base_index(0, 5)], 15.0f / 15.25f);
  EXPECT_EQ(st.obase.f_obase[base_index(1, 11)], 1.0f);

  st.obase.f_obase[base_index(1, 5)] = 0.0f;
  st.obase.f_obase[base_index(1, 6)] = 0.0f;
  in.base_path[1] = "uncovered.txt";
  s.l_norm = 4000.5f;
  CoutCapture out;
  EXPECT_THROW(normalise_base(st, s), FatalStop);
  EXPECT_EQ(out.text().rfind("  [MAIN] OOPS! Base element            2 has flux   0.00000000     at l_norm =    "
                             "4000.50000    \n"
                             "  [MAIN] The flux of a base element at l_norm must be a normal positive number.\n"
                             "  [MAIN] base-file = uncovered.txt", 0), 0u) << out.text();
}

TEST(CalcFnorm, StopsWhenLNormIsOutsideTheSpectrum) {
  const float l[] = {3646.0f, 3648.0f, 3650.0f};
  const float f[] = {1.0f, 2.0f, 4.0f};
  float fnorm = 0.0f;
  calc_fnorm(3, l, f, 3650.0f, fnorm);
  EXPECT_EQ(fnorm, 4.0f);
  CoutCapture out;
  EXPECT_THROW(calc_fnorm(3, l, f, 4020.0f, fnorm), FatalStop);
  EXPECT_EQ(out.text(), "[calc_Fnorm] Spectrum does NOT contain l_norm =  4020.0 l goes from  3646.0 ->  3650.0\n");
}

TEST_F(PreparedGrid, WeightCensoring) {
  const float w[12] = {0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 12};
  std::copy(w, w + 12, wei());
  in.Nl_syn = 12;
  s.wei_nsig_threshold = 0.0f;
  censor_weights(st, s);
  EXPECT_EQ(in.wei_limit, 0.0f);
  EXPECT_EQ(wei()[11], 12.0f);

  s.wei_nsig_threshold = 1.0f;  // mean 2, sigma sqrt(11) of the 11 positive weights
  censor_weights(st, s);
  EXPECT_FLOAT_EQ(in.wei_limit, 2.0f + std::sqrt(11.0f));
  EXPECT_EQ(in.n_censored_weights, 1);
  EXPECT_EQ(wei()[11], in.wei_limit);
  EXPECT_EQ(wei()[10], 1.0f);
  EXPECT_EQ(wei()[0], 0.0f);

  // With fewer than two positive weights the limit is not a number and no
  // weight is capped.
  for (int positive : {0, 1}) {
    std::fill(wei(), wei() + 12, 0.0f);
    if (positive == 1) wei()[3] = 5.0f;
    s.wei_nsig_threshold = 3.0f;
    censor_weights(st, s);
    EXPECT_TRUE(std::isnan(in.wei_limit)) << positive;
    EXPECT_EQ(in.n_censored_weights, 0);
    if (positive == 1) {
      EXPECT_EQ(wei()[3], 5.0f);
    }
  }
}

TEST_F(PreparedGrid, SignalToNoiseFromFluxScatterAndMeanError) {
  const float f[12] = {1, 1, 0.9f, 1.1f, 0.9f, 1.1f, 1, 1, 1, 1, 1, 1};
  std::copy(f, f + 12, in.of_obs.begin());
  for (int i = 0; i < 12; ++i) {
    wei()[i] = 1.0f;
    in.oerr_obs[i] = 0.05f;
  }
  s.i_verbose_main = 1;
  float llow_SN = 3997.0f;
  float lupp_SN = 4000.0f;  // 0.9, 1.1, 0.9, 1.1
  CoutCapture out;
  measure_signal_to_noise(st, s, llow_SN, lupp_SN);
  const float sig = 0.11547f;  // sample deviation of the four
  EXPECT_NEAR(in.SN_snwin, 1.0f / sig, 1e-3f);
  EXPECT_NEAR(in.SN_normwin, 1.0f / sig, 1e-3f);
  EXPECT_NEAR(in.SNerr_snwin, 20.0f, 1e-4f);
  EXPECT_NEAR(in.SNerr_normwin, 20.0f, 1e-4f);
  EXPECT_EQ(out.text(), "    S/N     =    8.660     8.660     in S/N & norm. windows\n"
                        "    S/N_err =   20.000    20.000     in S/N & norm. windows\n");
  EXPECT_EQ(llow_SN, 3997.0f);

  // A window without scatter is replaced by the whole grid, and the
  // console says so.
  lupp_SN = 3997.5f;
  CoutCapture widened;
  measure_signal_to_noise(st, s, llow_SN, lupp_SN);
  EXPECT_EQ(llow_SN, 3995.0f);
  EXPECT_EQ(lupp_SN, 4006.0f);
  EXPECT_EQ(widened.text().substr(0, widened.text().find('\n')),
            "**> ATT: no usable pixel in the S/N window  3997.00 - 3997.50 A: widened to  3995.00 - 4006.00 A for "
            "this galaxy");
}

}  // namespace
}  // namespace korvendal
