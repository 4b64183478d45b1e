/*
 * Checks how an observed spectrum is read from a text file and then resampled onto the synthesis
 * grid. The fixture writes the file into a scratch folder and calls the reader; the tests then
 * look at the rows, errors and flags left in the prepared input and at the console text.
 * Resampling works on those stored rows, so a read has to come before it. The S/N window limits
 * are fixture members because the reader may change them.
 */
#include "input/observed_spectrum.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "core/errors.h"
#include "input/prepared_input.h"
#include "input_fixture.h"
#include "textio/text.h"

namespace korvendal {
namespace {

using testing_input::CoutCapture;
using testing_input::linear_rows;
using testing_input::quiet_settings;
using testing_input::ScratchDir;

class ObservedSpectrum : public ::testing::Test {
 protected:
  FitState* st = &testing_input::fresh_state();
  ScratchDir dir;
  // The folder is declared first because members are initialised in declaration order and these
  // settings take its path.
  InputSettings s = quiet_settings(dir.dir());
  float llow_SN = 4400.0f;
  float lupp_SN = 4600.0f;

  void read(const std::string& content) {
    s.arq_obs = "obs.txt";
    dir.write("obs.txt", content);
    read_observed_spectrum(*st, s, llow_SN, lupp_SN);
  }
};

TEST(CountColumns, CountsFieldsAfterTheFirstWhateverTheLeadingBlank) {
  struct Case {
    const char* line;
    int count;
  };
  // The wavelength itself is left out of the count, so four fields give 3 and a lone wavelength
  // gives 0; extra blanks must not add a column.
  for (const Case c : {Case{"4000.0 1.0 0.1 0", 3}, Case{"   4000.0   1.0   0.1   0", 3},
                       Case{"4000.0 1.0 0.1", 2}, Case{" 4000.0 1.0", 1}, Case{"4000.0", 0}}) {
    EXPECT_EQ(count_columns_after_first(c.line), c.count) << c.line;
  }
}

TEST_F(ObservedSpectrum, ReadsFourColumnsAndWritesTheReadingLines) {
  s.IsErrSpecAvailable = 1;
  s.IsFlagSpecAvailable = 1;
  s.i_verbose_main = 1;
  CoutCapture out;
  read("4000.0 1.0 0.1 0\n4001.0 2.0 0.2 2\n4002.0 3.0 0.3 0\n");
  const PreparedInput& in = *st->prepared_input;
  ASSERT_EQ(in.Nl_obs_file, 3);
  EXPECT_EQ(in.f_file[1], 2.0f);
  EXPECT_EQ(in.err_file[2], 0.3f);
  EXPECT_EQ(in.flag_file[1], 2.0f);
  const std::string arq_obs = fixed_text("obs.txt", 100);
  EXPECT_EQ(out.text(), "**> Read data file: obs.txt                       \n"
                        "    from dir = " + dir.dir() + "\n"
                        "    Data goes from:   4000.0  -->   4002.0 Angs with N =     3 pixels\n" +
                        "    KORVENDAL has read an ERROR (column 3) from " + arq_obs + "\n" +
                        "    KORVENDAL has read an FLAG  (column 4) from " + arq_obs + "\n");
  // The three rows lie outside 4400 to 4600, but with errors supplied by the file the empty window
  // is not widened.
  EXPECT_EQ(llow_SN, 4400.0f);
}

// Fewer columns than the grid says: the warning names the columns of the
// line, and the first row, short of a value on its line, stops the read (it
// is never completed from the next line).
TEST_F(ObservedSpectrum, FewerColumnsThanTheGridSaysWarnsAndStops) {
  s.IsErrSpecAvailable = 1;
  s.IsFlagSpecAvailable = 1;
  CoutCapture out;
  try {
    read("4000 1 0.1\n4001 2 0.2\n4002 3 0.3\n4003 4 0.4\n");
    ADD_FAILURE() << "a three-column file read as four columns";
  } catch (const InputError& e) {
    EXPECT_EQ(e.line(), 1);
    EXPECT_STREQ(e.what(), "the row ends after value 3 of 4; every value of a row must be given on its line");
  }
  const std::string frame(67, '?');
  // The count printed includes the wavelength, so it is one more than count_columns_after_first
  // gives: 2 + 1 = 3 here.
  EXPECT_EQ(out.text(), frame + "\nATT: You said there are error & flag columns in " +
                            fixed_text("obs.txt", 100) + "\n     but I counted only   3 columns!!\n" +
                            "     Hope you know what you are doing...\n" + frame + "\n");

  // The error switch is still on, so a row now needs three values and these rows of two are
  // refused.
  s.IsFlagSpecAvailable = 0;
  CoutCapture two;
  EXPECT_THROW(read("4000 1\n4001 2\n4002 3\n4003 4\n4004 5\n4005 6\n"), InputError);
  EXPECT_NE(two.text().find("ATT: You said there is an error column in "), std::string::npos);
  EXPECT_NE(two.text().find("     but I counted   2 columns!!\n"), std::string::npos);
}

TEST_F(ObservedSpectrum, DerivedErrorsAreTheScatterOfTheSNWindow) {
  s.i_SkipObsHeaderLine = 1;
  s.i_verbose_main = 1;
  CoutCapture out;
  // Positive fluxes 1, 2, 3 in the window; the negative one has no weight.
  read("# lambda flux\n4399 50\n4400 1\n4401 -7\n4402 2\n4600 3\n4601 60\n");
  const PreparedInput& in = *st->prepared_input;
  ASSERT_EQ(in.Nl_obs_file, 6);
  // Both window ends count: 1, 2 and 3 have mean 2 and sample deviation sqrt((1 + 0 + 1) / 2) = 1.
  // That one value becomes the error of each row, also of those outside the window, and the S/N
  // shown is 2 / 1.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(in.err_file[i], 1.0f);
  EXPECT_EQ(in.flag_file[0], 0.0f);
  EXPECT_EQ(out.text().substr(out.text().rfind("**> ATT")),
            "**> ATT: Defined error & flag spectra the old way! S/N =    2.000\n");
  EXPECT_EQ(llow_SN, 4400.0f);
}

TEST_F(ObservedSpectrum, EmptySNWindowBecomesTheWholeSpectrum) {
  // The rows inside 4400 to 4600 have no positive flux, so the limits move to the first and last
  // wavelength; 2 and 6 then give sqrt((4 + 4) / 1).
  read("4000 -1\n4400 -2\n4500 -3\n4800 2\n4900 6\n");
  EXPECT_EQ(llow_SN, 4000.0f);
  EXPECT_EQ(lupp_SN, 4900.0f);
  EXPECT_FLOAT_EQ(st->prepared_input->err_file[0], std::sqrt(8.0f));  // scatter of 2 and 6
}

TEST_F(ObservedSpectrum, BadFilesStopTheRun) {
  struct Case {
    const char* content;
    const char* message;
  };
  for (const Case c : {Case{"4000 1\n4001 2\n4001 3\n",
                            " [MAIN] PROBLEM w/spectrum: lambda should be given in increasing order! : "},
                       Case{"# one row\n4000 1\n", " [MAIN] PROBLEM w/spectrum: fewer than 2 pixels in "}}) {
    // The header skip drops the first line in both cases. What remains is 4001 twice, which shows
    // that the order must be strict, or a single row.
    s.i_SkipObsHeaderLine = 1;
    CoutCapture out;
    EXPECT_THROW(read(c.content), FatalStop) << c.content;
    EXPECT_EQ(out.text().rfind(std::string(" ") + c.message, 0), 0u) << out.text();
  }
  EXPECT_THROW(read("4000 1\n"), InputError);  // no second line for the column check
}

TEST_F(ObservedSpectrum, AtMost13999Rows) {
  read(linear_rows(4000.0f, 0.25f, Nl_max - 1, 1.0f, 0.0f));
  EXPECT_EQ(st->prepared_input->Nl_obs_file, Nl_max - 1);
  CoutCapture out;
  EXPECT_THROW(read(linear_rows(4000.0f, 0.25f, Nl_max, 1.0f, 0.0f)), FatalStop);
  EXPECT_EQ(out.text().rfind("  [MAIN] BUG reading input spectrum! N > Nl_max!!        14000\n  [MAIN] obs-file = ", 0),
            0u);
}

TEST_F(ObservedSpectrum, SynthesisGridWithCushionAndFlags) {
  s.IsErrSpecAvailable = 1;
  s.l_ini = 3650.0f;
  s.l_fin = 6850.0f;
  s.dl = 2.0f;
  s.dl_cushion = 5.0f;  // two steps of 2
  std::ostringstream rows;
  for (int l = 3600; l <= 6800; ++l) rows << l << " 5.0 " << (l == 4001 ? 0.0 : 0.5) << "\n";
  read(rows.str());
  CoutCapture out;
  resample_observed_spectrum(*st, s);
  // The fit range runs 50 Angstrom (25 pixels) past the last row.
  EXPECT_EQ(out.text(),
            " [MAIN] ATT: the fit range reaches beyond the observed spectrum (no data there)!\n"
            "      fit range from   3650.0 to   6850.0 Angs\n"
            "      spectrum  from   3600.0 to   6800.0 Angs\n"
            "          0 pixels below and    25 above it are left out (weight -3 in the result file)\n");
  const PreparedInput& in = *st->prepared_input;
  // The cushion of 5 holds two whole steps of 2, so the grid runs from 3650 - 4 to 6850 + 4 and
  // has (6854 - 3646) / 2 + 1 = 1605 pixels.
  EXPECT_EQ(in.l_ini_eff, 3646.0f);
  EXPECT_EQ(in.l_fin_eff, 6854.0f);
  ASSERT_EQ(in.Nl_syn, 1605);
  EXPECT_EQ(in.ol_obs[1604], 6854.0f);
  struct Pixel {
    int i;
    float f, err, flag;
  };
  // Index i lies at 3646 + 2i. Pixel 177 covers 3999 to 4001 and takes error 0.5 over 1.5 Angstrom
  // and 0 over 0.5, hence 0.75 / 2 = 0.375. Pixel 1577 covers 6799 to 6801 but the rows end at
  // 6800.5, hence 5 * 1.5 / 2 = 3.75. Flag 99 marks cushion pixels even where they have flux, and
  // pixels left without an error.
  for (const Pixel p : {Pixel{0, 5.0f, 0.5f, 99.0f},      // cushion
                        Pixel{2, 5.0f, 0.5f, 0.0f},       // l_ini
                        Pixel{177, 5.0f, 0.375f, 0.0f},   // 4000: half of it has error 0
                        Pixel{1577, 3.75f, 0.375f, 0.0f},  // 6800: a quarter uncovered
                        Pixel{1578, 0.0f, 0.0f, 99.0f},   // beyond the spectrum
                        Pixel{1602, 0.0f, 0.0f, 99.0f}}) {  // l_fin
    EXPECT_EQ(in.of_obs[p.i], p.f) << in.ol_obs[p.i];
    EXPECT_EQ(in.oerr_obs[p.i], p.err) << in.ol_obs[p.i];
    EXPECT_EQ(in.oflag_obs[p.i], p.flag) << in.ol_obs[p.i];
  }
}

TEST_F(ObservedSpectrum, SynthesisGridMustFitTheTables) {
  read("4000 1\n4001 2\n");
  s.dl = 0.05f;  // 1000 Angstrom in steps of 0.05
  CoutCapture out;
  EXPECT_THROW(resample_observed_spectrum(*st, s), FatalStop);
  EXPECT_EQ(out.text().rfind("  [MAIN] OOPS! Nl_syn > Nl_max: ", 0), 0u);
  // A step of zero or less cannot build a rising grid and has to stop as well.
  for (float dl : {0.0f, -1.0f}) {
    s.dl = dl;
    EXPECT_THROW(resample_observed_spectrum(*st, s), FatalStop);
  }
}

}  // namespace
}  // namespace korvendal
