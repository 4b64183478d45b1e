/*
 * Formats the console text for the fitting stages through constexpr Fortran-style formats. A full
 * banner is a row of stars, a title, the stage's settings and a closing row of stars, while a
 * stage that is not needed gets a single line. The first fits read their numbers from the Config;
 * later banners read the FitSchedule handed in, which must therefore be the one the stage runs.
 * Nothing is kept between calls except constant data.
 */
#include "run/stage_banners.h"

#include <array>

#include "textio/format.h"
#include "textio/free_format.h"

namespace korvendal {

namespace {

void write_text(std::ostream& out, std::string_view text) {
  static constexpr Format kText("(a)");
  write(out, kText, text);
}

void write_two_texts(std::ostream& out, std::string_view a, std::string_view b) {
  static constexpr Format kTwoTexts("(a,a)");
  write(out, kTwoTexts, a, b);
}

void write_stars(std::ostream& out) {
  static constexpr Format kStars("(80a)");
  // Checks at compile time that the format accepts a row of 80 text items, the size of the array
  // below; the three numbers must change together.
  static_assert(matches_rows(kStars, {}, ItemKind::kText, 80));
  // The static array is filled once, on the first call, and rendered again for each later row of
  // stars.
  static const std::array<FormatItem, 80> kItems = [] {
    std::array<FormatItem, 80> items;
    items.fill(std::string_view("*"));
    return items;
  }();
  out << kStars.render(kItems.data(), kItems.size());
}

// The loop count, temperatures and thresholds of a one-schedule stage, with
// the 12-character labels of the stages after the first fits.
void write_schedule_lines(std::ostream& out, const FitSchedule& s, int i_GR_Method) {
  static constexpr Format kLoops("(a,i3)");
  static constexpr Format kTemp("(a,1p,e8.2,a,e8.2)");
  // 1p puts one digit before the point, so 1.0 fills the eight columns of e8.2 as 1.00E+00; 0p
  // ends that scaling after the two thresholds.
  static constexpr Format kGR("(a,1p,e8.2,a,e8.2,0p,a,i2,a)");
  write(out, kLoops, "* N_loops = ", s.N_loops);
  write(out, kTemp, "* Temp    = ", s.Temp_ini, " ==> ", s.Temp_fin);
  write(out, kGR, "* GR-R    = ", s.R_ini, " ==> ", s.R_fin, "  Method = ", i_GR_Method, "  (0/1=Soft/Hard)");
}

}  // namespace

// Writes its own lines instead of calling write_schedule_lines: the labels are one column wider to
// fit N_chains, and the values come straight from the Config.
void write_first_fits_banner(std::ostream& out, const Config& c, int i_GR_Method) {
  static constexpr Format kCount("(a,i3)");
  static constexpr Format kTemp("(a,1p,e8.2,a,e8.2)");
  static constexpr Format kGR("(a,1p,e8.2,a,e8.2,0p,a,i2,a)");
  write_stars(out);
  write_text(out, "* STARTING FIRST FITS ...");
  write(out, kCount, "* N_loops  = ", c.N_loops_FF);
  write(out, kCount, "* N_chains = ", c.N_chains);
  write(out, kTemp, "* Temp     = ", c.Temp_ini_FF, " ==> ", c.Temp_fin_FF);
  write(out, kGR, "* GR-R     = ", c.R_ini_FF, " ==> ", c.R_fin_FF, "  Method = ", i_GR_Method, "  (0/1=Soft/Hard)");
  write_stars(out);
}

void write_refit_banner(std::ostream& out, const Config& c, int Ntot_cliped, const FitSchedule& s,
                        int i_GR_Method) {
  // i5 holds counts up to 99999 and f3.1 has room for one digit before the point, as in 3.0.
  static constexpr Format kCliped("(a,i5,a,f3.1,a,a)");
  write_stars(out);
  write_text(out, "* STARTING RE-FIT AFTER CLIPPING ...");
  write(out, kCliped, "* Cliped ", Ntot_cliped, " points with > ", c.sig_clip_threshold,
        " sigma residuals with method = ", c.clip_method_option);
  write_schedule_lines(out, s, i_GR_Method);
  write_stars(out);
}

void write_no_refit_line(std::ostream& out, const Config& c, int Ntot_cliped) {
  // One text field more than the re-fit banner's format, for the closing words after the method
  // name.
  static constexpr Format kClip("(a,i5,a,f3.1,a,a,a)");
  write(out, kClip, "* CLIP>  Clipped ", Ntot_cliped, " points with > ", c.sig_clip_threshold,
        " sigma residuals with method = ", c.clip_method_option, ".  No re-fitting needed!");
}

void write_burn_in_banner(std::ostream& out, const FitSchedule& s, int i_GR_Method) {
  write_stars(out);
  write_text(out, "* STARTING FINAL BURN-IN LOOP...");
  write_schedule_lines(out, s, i_GR_Method);
  write_stars(out);
}

void write_burn_in_over_line(std::ostream& out) {
  write_two_texts(out, "* No T = 1 & Hard-GR-test refit needed.", " Burn-in is already over!");
}

// Temperature and loop count are left out, as freeze_in_schedule fixes both at 1.
void write_freeze_in_banner(std::ostream& out, float alpha, const FitSchedule& s, int i_GR_Method) {
  static constexpr Format kAlpha("(a,1p,e9.3)");
  // Nine columns leave room for the step ceiling of 1000000 that the freeze-in schedule sets.
  static constexpr Format kCount("(a,i9)");
  static constexpr Format kGR("(a,1p,e8.2,a,e8.2,0p,a,i2,a)");
  write_stars(out);
  write_text(out, "* STARTING FREEZE-IN LOOP...");
  write(out, kAlpha, "* alpha      = ", alpha);
  write(out, kCount, "* N_sim      = ", s.N_sim);
  write(out, kCount, "* Nmax_steps = ", s.Nmax_steps);
  write(out, kGR, "* GR-R       = ", s.R_ini, "==> ", s.R_fin, "  Method = ", i_GR_Method, "  (0/1=Soft/Hard)");
  write_stars(out);
}

// Shows the freeze-in length next to the step limit because pdf_sampling_limit derives the second
// from the first: 4000 steps give a limit of 8000.
void write_pdf_sampling_banner(std::ostream& out, int N_FreezeIn, const FitSchedule& s, std::string_view arq_out) {
  static constexpr Format kCount("(a,i9)");
  write_stars(out);
  write_text(out, "* STARTING PDF SAMPLING...");
  write(out, kCount, "* N_FreezeIn = ", N_FreezeIn);
  write(out, kCount, "* Nmax_steps = ", s.Nmax_steps);
  write_two_texts(out, "* Steps saved in ", arq_out);
  write_stars(out);
}

// The selection threshold and options come from the Config, the annealing numbers from the
// schedule, whose step counts are not printed.
void write_reduced_base_banner(std::ostream& out, const Config& c, const FitSchedule& s, int i_GR_Method) {
  static constexpr Format kThreshold("(a,f7.3)");
  write_stars(out);
  write_text(out, "* STARTING EX0s FITS ...");
  write_two_texts(out, "* EX0_method     =   ", c.EXOs_method_option);
  write(out, kThreshold, "* EX0s_Threshold = ", c.EX0s_Threshold);
  write_two_texts(out, "* EXOs_PopVector =     ", c.EXOs_PopVector_option);
  write_schedule_lines(out, s, i_GR_Method);
  write_stars(out);
}

}  // namespace korvendal
