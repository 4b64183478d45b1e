/*
 * Writes the driver's two blocks of console text to the stream it is given, through Fortran-style
 * format strings. The functions keep no state and test no verbosity, so every call writes. The
 * summary prints the header, row and configuration values as they stand, so these must be filled
 * first.
 */
#include "run/driver_console.h"

#include "textio/format.h"
#include "textio/free_format.h"

namespace korvendal {

void write_opening_lines(std::ostream& out, const GridRow& row) {
  static constexpr Format kTwoTexts("(a,a)");
  write_free(out);
  write(out, kTwoTexts, "**> Welcome to KORVENDAL (v04PRATOX) & ", "good luck with this run!");
  for (int i = 0; i < 4; ++i) write_free(out);
  write(out, kTwoTexts, "**> Read config file: ", row.arq_config);
}

void write_summary_lines(std::ostream& out, const GridHeader& run, const GridRow& row,
                         const Config& config) {
  static constexpr Format kModeling("(a,a30,a,a)");
  // The repeat group takes three label and number pairs, and the two texts after it fill the two a
  // fields. With 1p, e9.3 shows one digit before the point, so 0.05 appears as 5.000E-02.
  static constexpr Format kSampling("(4x,3(a,f6.1),a,a,1p,e9.3)");
  static constexpr Format kCushion("(a,f6.1)");
  static constexpr Format kTwoTexts("(a,a)");
  static constexpr Format kKinematics("(4x,a,f6.1,a,f6.1,a))");
  static constexpr Format kText("(a)");

  write(out, kModeling, "**> Modeling ", row.arq_obs, " ==> ", row.arq_out);
  write(out, kSampling, "Sampling: ", run.l_ini, " ==> ", run.l_fin, "  with dl =", run.dl, " Angs",
        "  & fscale_chi2 = ", run.fscale_chi2);
  write(out, kCushion, "    dl_cushion (A) = ", config.dl_cushion);
  write(out, kTwoTexts, "    Extinction Law = ", row.red_law_option);
  write(out, kKinematics, "Initial kinematical parameters: v0 = ", row.v0_ini, " & vd = ", row.vd_ini,
        " km/s");
  // A mode other than these three adds no line and raises no error here.
  if (run.fit_mode == "PDF") {
    write(out, kText, "    We are going to SAMPLE THE PDF for this galaxy");
  } else if (run.fit_mode == "FIT") {
    write(out, kText, "    We are going to FIT the spectrum of this galaxy");
  } else if (run.fit_mode == "FXK") {
    write(out, kTwoTexts, "    We are going to FIT the spectrum of this galaxy",
          " with FIXED KINEMATICAL PARAMETERS!");
  }
}

}  // namespace korvendal
