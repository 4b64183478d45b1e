/*
 * Pins the exact console text that announces each stage of a run. Every check lets a writer print
 * into a string stream and compares the whole output with literal text, so a changed blank, width
 * or digit fails. The writers take their numbers from the run settings, from a stage's schedule or
 * from both, and the two helpers at the top supply these with different values so that a mix-up
 * shows. Within a test the banners share one stream, which has to be emptied between them.
 */
#include "run/stage_banners.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "textio/text.h"

namespace korvendal {
namespace {

// The row of 80 stars that opens and closes each banner, with its line break. Being a std::string,
// it also lets the expected texts be joined with +.
const std::string kStars = std::string(80, '*') + "\n";

// The first-fit values differ from the schedules used below: three loops against one, and a GR-R
// that starts at 1.3 against 1.2. A later banner that printed the first-fit settings would
// therefore fail.
Config banner_config() {
  Config c;
  c.N_loops_FF = 3;
  c.N_chains = 7;
  c.Temp_ini_FF = 100.0f;
  c.Temp_fin_FF = 1.0f;
  c.R_ini_FF = 1.3f;
  c.R_fin_FF = 1.2f;
  c.sig_clip_threshold = 3.0f;
  c.clip_method_option = "NSIGMA";
  c.EXOs_method_option = "CUMUL";
  c.EXOs_PopVector_option = "AVE";
  c.EX0s_Threshold = 0.02f;
  return c;
}

// Start and end values are equal, as in a stage that holds its temperature and threshold. Fields
// not set here keep the defaults of FitSchedule.
FitSchedule one_loop(float Temp, float R, int N_sim, int Nmax_steps) {
  FitSchedule s;
  s.N_loops = 1;
  s.Temp_ini = s.Temp_fin = Temp;
  s.R_ini = s.R_fin = R;
  s.N_sim = N_sim;
  s.Nmax_steps = Nmax_steps;
  return s;
}

// The label widths differ from banner to banner: 13 characters for the
// first fits, 12 after them, 15 in the freeze-in (whose arrow has no
// leading blank).
TEST(StageBanners, FirstFitsAndLaterStages) {
  const Config c = banner_config();
  std::ostringstream out;
  // The last argument is printed as the Method number on the GR-R line; the re-fit below passes 1
  // so that both values are covered.
  write_first_fits_banner(out, c, 0);
  EXPECT_EQ(out.str(), kStars +
                           "* STARTING FIRST FITS ...\n"
                           "* N_loops  =   3\n"
                           "* N_chains =   7\n"
                           "* Temp     = 1.00E+02 ==> 1.00E+00\n"
                           "* GR-R     = 1.30E+00 ==> 1.20E+00  Method =  0  (0/1=Soft/Hard)\n" +
                           kStars);

  // Empties the stream; otherwise the next banner would be appended to this one and the comparison
  // would fail.
  out.str("");
  write_refit_banner(out, c, 12, one_loop(1.0f, 1.2f, 35, 700), 1);
  EXPECT_EQ(out.str(), kStars +
                           "* STARTING RE-FIT AFTER CLIPPING ...\n"
                           "* Cliped    12 points with > 3.0 sigma residuals with method = NSIGMA\n"
                           "* N_loops =   1\n"
                           "* Temp    = 1.00E+00 ==> 1.00E+00\n"
                           "* GR-R    = 1.20E+00 ==> 1.20E+00  Method =  1  (0/1=Soft/Hard)\n" +
                           kStars);

  out.str("");
  write_burn_in_banner(out, one_loop(1.0f, 1.1f, 35, 700), 0);
  EXPECT_EQ(out.str(), kStars +
                           "* STARTING FINAL BURN-IN LOOP...\n"
                           "* N_loops =   1\n"
                           "* Temp    = 1.00E+00 ==> 1.00E+00\n"
                           "* GR-R    = 1.10E+00 ==> 1.10E+00  Method =  0  (0/1=Soft/Hard)\n" +
                           kStars);

  // Two loops and a temperature falling from 10 to 1 give this schedule different ends, so swapped
  // start and end values would show, which a one_loop schedule cannot reveal.
  FitSchedule ex0 = one_loop(1.0f, 1.2f, 35, 700);
  ex0.N_loops = 2;
  ex0.Temp_ini = 10.0f;
  out.str("");
  write_reduced_base_banner(out, c, ex0, 0);
  EXPECT_EQ(out.str(), kStars +
                           "* STARTING EX0s FITS ...\n"
                           "* EX0_method     =   CUMUL\n"
                           "* EX0s_Threshold =   0.020\n"
                           "* EXOs_PopVector =     AVE\n"
                           "* N_loops =   2\n"
                           "* Temp    = 1.00E+01 ==> 1.00E+00\n"
                           "* GR-R    = 1.20E+00 ==> 1.20E+00  Method =  0  (0/1=Soft/Hard)\n" +
                           kStars);
}

// These banners print step counts in place of temperatures. The values 35 and 1000000 in the same
// column check that the numbers stay right-aligned.
TEST(StageBanners, PosteriorStages) {
  std::ostringstream out;
  write_freeze_in_banner(out, 1.234f, one_loop(1.0f, 1.2f, 35, 1000000), 0);
  EXPECT_EQ(out.str(), kStars +
                           "* STARTING FREEZE-IN LOOP...\n"
                           "* alpha      = 1.234E+00\n"
                           "* N_sim      =        35\n"
                           "* Nmax_steps =   1000000\n"
                           "* GR-R       = 1.20E+00==> 1.20E+00  Method =  0  (0/1=Soft/Hard)\n" +
                           kStars);

  // The expected line is built from this same string, so the banner has to print the name exactly
  // as fixed_text returns it, including any padding.
  const std::string arq_out = fixed_text("ngc.pdf", 100);
  out.str("");
  write_pdf_sampling_banner(out, 2500, one_loop(1.0f, 0.1f, 35, 5000), arq_out);
  EXPECT_EQ(out.str(), kStars +
                           "* STARTING PDF SAMPLING...\n"
                           "* N_FreezeIn =      2500\n"
                           "* Nmax_steps =      5000\n"
                           "* Steps saved in " +
                           arq_out + "\n" + kStars);
}

// The stream is not emptied between the two calls, so the check also proves that each line brings
// its own line break. With no points clipped, the threshold and method are still reported.
TEST(StageBanners, LinesOfSkippedStages) {
  Config c = banner_config();
  c.clip_method_option = "NOCLIP";
  std::ostringstream out;
  write_no_refit_line(out, c, 0);
  write_burn_in_over_line(out);
  EXPECT_EQ(out.str(),
            "* CLIP>  Clipped     0 points with > 3.0 sigma residuals with method = NOCLIP.  No re-fitting needed!\n"
            "* No T = 1 & Hard-GR-test refit needed. Burn-in is already over!\n");
}

}  // namespace
}  // namespace korvendal
