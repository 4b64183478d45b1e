/*
 * Takes a small galaxy through the whole input stage. Files are written to a scratch folder,
 * read_spectral_input loads them, and prepare_spectral_input turns them into the normalised
 * records of the fit state or reports the galaxy as abandoned. The reading has to come first,
 * since the preparation works on what it stored.
 */
#include "input/spectral_input.h"

#include <gtest/gtest.h>

#include "input/prepared_input.h"
#include "input_fixture.h"
#include "textio/text.h"

namespace korvendal {
namespace {

using testing_input::CoutCapture;
using testing_input::linear_rows;
using testing_input::quiet_settings;
using testing_input::read_file;
using testing_input::ScratchDir;

// A galaxy of files: a spectrum 3900 .. 5099, a two-element base on the same
// grid and an empty masks file.
class SmallGalaxy : public ::testing::Test {
 protected:
  FitState& st = testing_input::fresh_state();
  ScratchDir dir;
  InputSettings s = quiet_settings(dir.dir());
  float llow_SN = 4400.0f;
  float lupp_SN = 4600.0f;

  void SetUp() override {
    dir.write("a.txt", linear_rows(3900.0f, 1.0f, 1200, 2.0f, 0.0f));
    dir.write("b.txt", linear_rows(3900.0f, 1.0f, 1200, 1.0f, 0.01f));
    s.arq_base = dir.write("two.base", "2\na.txt 1e9 0.02 A 1 0 0\nb.txt 1e10 0.02 B 1 0 0\n");
    dir.write("masks.txt", "0\n");
    s.arq_masks = "masks.txt";
    s.arq_obs = "obs.txt";
    s.arq_out = dir.file("galaxy.out");
  }
};

TEST_F(SmallGalaxy, PreparedRecordsHoldTheNormalisedSpectra) {
  dir.write("obs.txt", linear_rows(3900.0f, 0.5f, 2400, 50.0f, 0.01f));  // 56 at 4500
  read_spectral_input(st, s, llow_SN, lupp_SN);
  ASSERT_EQ(prepare_spectral_input(st, s, llow_SN, lupp_SN), PreparedSpectra::kReady);
  // The fit range 4000 to 5000 has a cushion of 10 on either side, so index i lies at 3990 + i and
  // index 510 is 4500, where the base spectra are scaled to 1.
  ASSERT_EQ(st.obs.Nl_obs, 1021);  // 3990 .. 5010
  EXPECT_NEAR(st.calcmass.fobs_norm, 56.0f, 1e-4f);
  EXPECT_NEAR(st.obs.f_obs[510], 1.0f, 1e-6f);
  EXPECT_EQ(st.base.f_base[base_index(0, 510)], 1.0f);
  EXPECT_EQ(st.base.f_base[base_index(1, 510)], 1.0f);
  EXPECT_EQ(st.base.f_base[base_index(2, 510)], 0.0f);  // past N_base
  // The flux of b at 4500 before scaling: 1 + 0.01 * 600 = 7.
  EXPECT_EQ(st.calcmass.LtoM_base[1], 7.0f);
  EXPECT_EQ(st.obs.wei_obs[0], 0.0f);     // cushion
  EXPECT_GT(st.obs.wei_obs[10], 0.0f);    // 4000
  EXPECT_EQ(st.prepared_input->component_base[2], fixed_text("none", 15));
}

TEST_F(SmallGalaxy, GalaxyWithoutPositiveNormalisationIsAbandoned) {
  // A flux of -5 throughout gives no positive normalisation; that is answered by a return value,
  // with a note in the output file, and not by an exception.
  dir.write("obs.txt", linear_rows(3900.0f, 0.5f, 2400, -5.0f, 0.0f));
  CoutCapture out;
  read_spectral_input(st, s, llow_SN, lupp_SN);
  EXPECT_EQ(prepare_spectral_input(st, s, llow_SN, lupp_SN), PreparedSpectra::kAbandoned);
  EXPECT_EQ(read_file(s.arq_out).substr(0, 20), "## ATT: fobs_norm = ");
  EXPECT_EQ(st.obs.f_obs[510], 0.0f);  // records left empty
}

}  // namespace
}  // namespace korvendal
