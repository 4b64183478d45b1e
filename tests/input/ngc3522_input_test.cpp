// The real spectrum of NGC 3522 and a 42-element MILES base through every
// step of the spectral input, from the files to the filled obs and base
// records.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <vector>

#include "core/median.h"
#include "input/normalisation.h"
#include "input/prepared_input.h"
#include "input/spectral_input.h"
#include "input_fixture.h"
#include "run/config.h"
#include "run/galaxy_input_settings.h"
#include "run/grid.h"
#include "textio/text.h"

namespace korvendal {
namespace {

using testing_input::CoutCapture;
using testing_input::ScratchDir;

class Ngc3522Input : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string data = KORVENDAL_DATA_DIR;
    if (!std::filesystem::exists(data + "/sdss/NGC3522_SDSS_DR8.txt")) {
      GTEST_SKIP() << "no reference data in " << data;
    }
    run.dir_obs = fixed_text(data + "/sdss/  [observed spectra]", kPathLength);
    run.dir_base = fixed_text(data + "/miles/", kPathLength);
    run.dir_masks = fixed_text(std::string(KORVENDAL_SOURCE_DIR) + "/examples/", kPathLength);
    run.llow_SN = 4730.0f;
    run.lupp_SN = 4780.0f;
    run.l_ini = 3800.0f;
    run.l_fin = 7000.0f;
    run.dl = 1.0f;
    run.IsErrSpecAvailable = 1;
    run.IsFlagSpecAvailable = 1;
    row.arq_obs = fixed_text("NGC3522_SDSS_DR8.txt", kPathLength);
    row.arq_base = fixed_text(data + "/bases/miles42.base", kPathLength);
    row.arq_masks = fixed_text("masks.txt", kPathLength);
    row.red_law_option = "CCM";
    row.arq_out = fixed_text(dir.file("NGC3522.out"), kPathLength);
    read_config(std::string(KORVENDAL_SOURCE_DIR) + "/tests/input/data/ngc3522.config", cfg);
  }

  // Pixel index of a wavelength of the 1-Angstrom grid.
  int pixel(float l) const { return static_cast<int>(l - st.obs.l_obs[0]); }

  FitState& st = testing_input::fresh_state();
  ScratchDir dir;
  GridHeader run;
  GridRow row;
  Config cfg;
};

TEST_F(Ngc3522Input, SpectrumAndBaseReachTheRecordsReadyToFit) {
  const InputSettings s = galaxy_input_settings(run, row, cfg);
  CoutCapture out;
  read_spectral_input(st, s, run.llow_SN, run.lupp_SN);
  ASSERT_EQ(prepare_spectral_input(st, s, run.llow_SN, run.lupp_SN), PreparedSpectra::kReady);
  const PreparedInput& in = *st.prepared_input;

  // Grid: 3800 - 50 to 7000 + 50 in steps of 1.
  ASSERT_EQ(st.obs.Nl_obs, 3301);
  EXPECT_EQ(st.obs.l_obs[0], 3750.0f);
  EXPECT_EQ(st.obs.l_obs[3300], 7050.0f);
  EXPECT_EQ(st.base.N_base, 43);  // 42 elements and the power law
  EXPECT_EQ(st.yav_stuff.N_YAV_components, 1);
  EXPECT_EQ(in.Nl_base, 4300);

  // Observed flux in units of the median of the normalisation window.
  std::vector<float> window;
  for (int i = pixel(4010.0f); i <= pixel(4060.0f); ++i) window.push_back(st.obs.f_obs[i]);
  float median = 0.0f;
  mdian1(window.data(), static_cast<int>(window.size()), median);
  EXPECT_NEAR(median, 1.0f, 1e-6f);
  EXPECT_GT(st.calcmass.fobs_norm, 50.0f);

  // Every base element is 1 at l_norm, a grid point, after division by its
  // flux there.
  const int i_norm = pixel(4020.0f);
  ASSERT_EQ(st.obs.l_obs[i_norm], 4020.0f);
  for (int j = 0; j < st.base.N_base; ++j) {
    EXPECT_EQ(st.base.f_base[base_index(j, i_norm)], 1.0f) << j;
    EXPECT_GT(st.calcmass.LtoM_base[j], 0.0f) << j;
  }
  EXPECT_EQ(st.base.f_base[base_index(42, 0)], std::pow(3750.0f / 4020.0f, -0.5f));
  EXPECT_EQ(st.red_factor.red_term[i_norm], 0.0f);

  // No weight outside the fit range, in an emission-line window, or on a
  // pixel flagged bad in the input; the rest count in Nl_eff.
  for (float l : {3750.0f, 3799.0f, 7001.0f, 7050.0f, 4861.0f, 5007.0f, 6563.0f, 6584.0f}) {
    EXPECT_EQ(st.obs.wei_obs[pixel(l)], 0.0f) << l;
  }
  EXPECT_EQ(in.f_mask[pixel(4449.0f)], -2.0f);  // SDSS flag at 4448.96
  EXPECT_EQ(st.obs.wei_obs[pixel(4449.0f)], 0.0f);
  EXPECT_EQ(in.f_mask[pixel(3805.0f)], -2.0f);  // the flagged start of the spectrum
  const int weighted =
      static_cast<int>(std::count_if(st.obs.wei_obs.begin(), st.obs.wei_obs.begin() + 3301,
                                     [](float w) { return w > 0.0f; }));
  EXPECT_EQ(in.Nl_eff, weighted);
  EXPECT_EQ(in.NOl_eff, weighted);
  EXPECT_GT(weighted, 2800);
  EXPECT_EQ(in.f_mask[pixel(5500.0f)], 1.0f);
  EXPECT_GT(st.obs.wei_obs[pixel(5500.0f)], 0.0f);

  // Censored weights sit at the limit, none above it.
  const float largest = *std::max_element(st.obs.wei_obs.begin(), st.obs.wei_obs.begin() + 3301);
  EXPECT_GT(in.n_censored_weights, 0);
  EXPECT_EQ(largest, in.wei_limit);

  // An old galaxy observed at good signal-to-noise; the S/N window stays.
  EXPECT_GT(in.SN_snwin, 20.0f);
  EXPECT_GT(in.SNerr_snwin, 20.0f);
  EXPECT_EQ(run.llow_SN, 4730.0f);

  EXPECT_NE(out.text().find("**> Read data file: NGC3522_SDSS_DR8.txt"), std::string::npos);
  EXPECT_NE(out.text().find("    Added Power-Law with index -0.5000 to base, and with YAV =  1\n"),
            std::string::npos);
  EXPECT_EQ(out.text().find("LIMITS WARNING"), std::string::npos);
}

}  // namespace
}  // namespace korvendal
