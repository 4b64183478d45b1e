/*
 * Checks the text the driver prints before a galaxy is fitted. Both writers take a stream, so each
 * test collects the output in a string and compares all of it, blanks and line breaks included.
 * example_row supplies the galaxy's side, while the summary also draws on the grid header and the
 * configuration.
 */
#include "run/driver_console.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "textio/text.h"

namespace korvendal {
namespace {

GridRow example_row() {
  GridRow row;
  // Longer than the summary's name field: the expected text stops after 30 characters, at
  // "file_na".
  row.arq_obs = fixed_text("a_rather_long_spectrum_file_name_of_galaxy_7.txt", kPathLength);
  row.arq_config = fixed_text("config", kPathLength);
  row.arq_base = fixed_text("base.b", kPathLength);
  row.arq_masks = fixed_text("masks.txt", kPathLength);
  row.red_law_option = "CAL";
  // The second decimal is there to be lost: the summary shows -12.34 with one decimal, as -12.3.
  row.v0_ini = -12.34f;
  row.vd_ini = 150.0f;
  row.arq_out = fixed_text("galaxy_7.out", kPathLength);
  return row;
}

TEST(OpeningLines, WelcomeAndConfigurationName) {
  std::ostringstream out;
  write_opening_lines(out, example_row());
  EXPECT_EQ(out.str(),
            "\n"
            "**> Welcome to KORVENDAL (v04PRATOX) & good luck with this run!\n"
            "\n\n\n\n"
            "**> Read config file: " +
                fixed_text("config", kPathLength) + "\n");
}

TEST(SummaryLines, SettingsOfTheGalaxyInTheirFormats) {
  GridHeader run;
  run.l_ini = 3800.0f;
  run.l_fin = 7000.0f;
  run.dl = 1.0f;
  run.fscale_chi2 = 2.5e-3f;
  Config config;
  config.dl_cushion = 50.0f;

  // Everything before the last line is the same for the three modes; fit_mode picks the closing
  // sentence.
  const std::string common =
      "**> Modeling a_rather_long_spectrum_file_na ==> " + fixed_text("galaxy_7.out", kPathLength) +
      "\n"
      "    Sampling: 3800.0 ==> 7000.0  with dl =   1.0 Angs  & fscale_chi2 = 2.500E-03\n"
      "    dl_cushion (A) =   50.0\n"
      "    Extinction Law = CAL\n"
      "    Initial kinematical parameters: v0 =  -12.3 & vd =  150.0 km/s\n";
  struct Case {
    const char* fit_mode;
    const char* mode_line;
  };
  const Case cases[] = {
      {"FIT", "    We are going to FIT the spectrum of this galaxy\n"},
      {"PDF", "    We are going to SAMPLE THE PDF for this galaxy\n"},
      {"FXK", "    We are going to FIT the spectrum of this galaxy with FIXED KINEMATICAL PARAMETERS!\n"},
  };
  for (const Case& c : cases) {
    run.fit_mode = c.fit_mode;
    std::ostringstream out;
    write_summary_lines(out, run, example_row(), config);
    EXPECT_EQ(out.str(), common + c.mode_line) << c.fit_mode;
  }
}

}  // namespace
}  // namespace korvendal
