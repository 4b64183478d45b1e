/*
 * Feeds small spectrum files and base lists from a scratch directory to the base reader, then
 * checks the filled tables, the console text and the exceptions. The fixture's tests share one fit
 * state, through which each step hands its results to the next: read_base stores the elements on
 * their own grid, reading and resampling the observed spectrum sets the synthesis grid, and
 * resample_base moves the elements onto it. The coverage warning and the power law come after that
 * in the longest test.
 */
#include "input/base_library.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>

#include "core/errors.h"
#include "input/observed_spectrum.h"
#include "input/prepared_input.h"
#include "input_fixture.h"
#include "textio/text.h"

namespace korvendal {
namespace {

using testing_input::CoutCapture;
using testing_input::linear_rows;
using testing_input::quiet_settings;
using testing_input::ScratchDir;

class BaseLibrary : public ::testing::Test {
 protected:
  // Refers to the one shared state. gtest builds a new fixture for each test, so this initializer
  // runs again and clears what the previous test left.
  FitState& st = testing_input::fresh_state();
  ScratchDir dir;
  // Must stay below dir: members are initialised in declaration order and these settings take
  // their directories from it.
  InputSettings s = quiet_settings(dir.dir());

  // A spectrum file with a "#" heading on the grid 3900, 3901, ... 5099.
  std::string element(const std::string& name, float a, float b = 0.0f) {
    // The flux is a + b (l - 3900), so with b = 0 the value a alone identifies an element in the
    // tables.
    return dir.write(name, "# model\n# units\n" + linear_rows(3900.0f, 1.0f, 1200, a, b));
  }
  void read(const std::string& base_file) {
    // Each call overwrites the same list file, so one test can read several lists in turn. The
    // list is given by its full path, the spectra in it by names relative to dir_base.
    s.arq_base = dir.write("test.base", base_file);
    read_base(st, s);
  }
  // The synthesis grid of the quiet settings: 3990 .. 5010 in steps of 1.
  void put_on_synthesis_grid() {
    // 1040 rows run from 3980 to 5019, enough to cover a grid that ends at 5010.
    dir.write("obs.txt", linear_rows(3980.0f, 1.0f, 1040, 1.0f, 0.0f));
    s.arq_obs = "obs.txt";
    float llow_SN = 4400.0f, lupp_SN = 4600.0f;
    read_observed_spectrum(st, s, llow_SN, lupp_SN);
    resample_observed_spectrum(st, s);
  }
};

TEST(ReadSpecWithHeader, SkipsLeadingHashLinesOnly) {
  ScratchDir dir;
  // Room for four while the file has three rows: a limit of three would already bring the warning
  // checked in the next test.
  float l[4], f[4];
  int N = 0;
  // Text after the second number and the blank line are both skipped, so neither changes the
  // count.
  readspecwithheader(dir.write("a.txt", "# a\n#b\n# c\n1 10\n2 20 extra\n\n3 30\n"), 4, N, l, f);
  EXPECT_EQ(N, 3);
  EXPECT_EQ(l[2], 3.0f);
  EXPECT_EQ(f[1], 20.0f);
  // Once data has begun, a "#" line is no longer a heading but a row that cannot be read.
  EXPECT_THROW(readspecwithheader(dir.write("b.txt", "# a\n1 10\n# b\n2 20\n"), 4, N, l, f),
               InputError);
}

TEST(ReadSpecWithHeader, KeepsTheFirstNMaxRowsWithAWarning) {
  ScratchDir dir;
  float l[3], f[3];
  int N = 0;
  CoutCapture out;
  readspecwithheader(dir.write("a.txt", "1 10\n2 20\n3 30\n"), 3, N, l, f);  // exactly N_max rows
  EXPECT_EQ(N, 3);
  // Reaching the limit is enough for the message, although all three rows were kept.
  EXPECT_EQ(out.text(), "  [ReadSpecWithHeader] BUG! N > Nl_max!!            3\n");
  // The fourth row has to be dropped, since l and f have only three places.
  readspecwithheader(dir.write("b.txt", "1 10\n2 20\n3 30\n4 40\n"), 3, N, l, f);
  EXPECT_EQ(N, 3);
  EXPECT_EQ(l[2], 3.0f);
}

TEST_F(BaseLibrary, ReadsElementsAndWarnsAboutMassFractions) {
  element("young.txt", 2.0f);
  element("old.txt", 3.0f);
  element("mid.txt", 4.0f);
  s.i_verbose_main = 1;
  CoutCapture out;
  // The second element spans two lines: its record runs on until seven values are read, and the
  // rest of that line is ignored. The quotes keep the blank inside the component name.
  read("3   [N_base]\n"
       "young.txt 1.0e8 0.02 Disc 0.0 1 0.1\n"
       "old.txt 1.0e10 0.004\n  'Bulge stars' 2.5 0 0.3  trailing comment\n"
       "mid.txt 1.0e9 0.02 Disc -1 -1 0.0\n");
  ASSERT_EQ(st.base.N_base, 3);
  const PreparedInput& in = *st.prepared_input;
  EXPECT_EQ(st.age_and_met.age_base[1], 1.0e10f);
  EXPECT_EQ(st.age_and_met.Z_base[1], 0.004f);
  EXPECT_EQ(in.component_base[1], fixed_text("Bulge stars", 15));
  EXPECT_EQ(in.Mstars[1], 2.5f);
  EXPECT_EQ(in.Mstars[0], 0.0f);  // warned about, not changed
  EXPECT_EQ(in.aFe_base[1], 0.3f);
  EXPECT_EQ(st.yav_stuff.YAV_flag[2], -1);
  ASSERT_EQ(in.Nl_base, 1200);
  EXPECT_EQ(in.ol_base[1199], 5099.0f);
  // Only the third element has flux 4, and 1199 is its last point, so this checks both the element
  // order and the full length.
  EXPECT_EQ(st.obase.f_obase[base_index(2, 1199)], 4.0f);
  // The warnings count elements from 1, so table entries 0 and 2 appear as 1 and 3.
  EXPECT_EQ(out.text(),
            "  [MAIN] ATT: Mstars <= 0!! Fix it or disregard mass fractions on output...           1\n"
            "  [MAIN] ATT: Mstars <= 0!! Fix it or disregard mass fractions on output...           3\n"
            "**> Read base files: " + fixed_text(s.arq_base, 45) + " N_base  =   3\n" +
            "    from dir = " + dir.dir() + "\n");
}

// An element row cut by a slash or naming no file stops the run naming the
// element; a quoted name with a slash is read whole.
TEST_F(BaseLibrary, ElementRowsAreReadWhole) {
  // Needed first, because opening an output file does not create its directory.
  std::filesystem::create_directory(dir.file("sub"));
  element("sub/a.txt", 1.0f);
  element("b.txt", 1.0f);
  read("2\n'sub/a.txt' 1e9 0.02 x 1 0 0\nb.txt 1e9 0.02 x 1 0 0\n");
  EXPECT_EQ(st.prepared_input->base_path[0], dir.dir() + "sub/a.txt");

  struct Case {
    const char* base_file;
    const char* message;
  };
  // The bad row is the second one in the first and last cases, which shows that the message counts
  // from 1 and names the row that failed.
  const Case cases[] = {
      {"2\nb.txt 1e9 0.02 x 1 0 0\nsub/a.txt 1e9 0.02 x 1 0 0\n",
       "base element 2: a slash cuts the spectrum file name after \"sub\" (of \"sub/a.txt\") and ends the "
       "record before the age, the metallicity, the component name, Mstars, the YAV flag and a/Fe are read; "
       "a path with a slash must be quoted, as in 'sub/a.txt'"},
      {"1\nb.txt 1e9 0.02 x 1 0 /\n", "base element 1: a slash (at \"/\") ends the record before a/Fe is read"},
      {"2\nb.txt 1e9 0.02 x 1 0 0\n'' 1e9 0.02 x 1 0 0\n", "base element 2: the spectrum file name is empty"},
  };
  for (const Case& c : cases) {
    try {
      read(c.base_file);
      ADD_FAILURE() << c.base_file;
    } catch (const InputError& e) {
      EXPECT_EQ(e.file(), dir.file("test.base"));
      // rfind with position 0 can match only at the start, so this is a prefix test and any text
      // may follow the message.
      EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
    }
  }
}

TEST_F(BaseLibrary, AllMassFractionsZeroBecomeOne) {
  element("a.txt", 1.0f);
  element("b.txt", 1.0f);
  CoutCapture out;
  // Zero and negative values count alike here. With no positive value in the list both become 1,
  // whereas a zero beside positive ones is left as read.
  read("2\na.txt 1e9 0.02 x 0 0 0\nb.txt 1e9 0.02 x -3 0 0\n");
  EXPECT_EQ(st.prepared_input->Mstars[0], 1.0f);
  EXPECT_EQ(st.prepared_input->Mstars[1], 1.0f);
  EXPECT_NE(out.text().find("  [MAIN] ATT: ALL Mstars <= 0!! WILL SET IT TO 1!\n"), std::string::npos);
}

TEST_F(BaseLibrary, BasesTheTablesCannotHoldStopBeforeAnyElementIsRead) {
  struct Case {
    int N_base;
    int i_FitPowerLaw;
    const char* message;
  };
  for (const Case c : {Case{301, 0, "  [MAIN] OOPS! N_base > Nb_max:          301         300\n"},
                       Case{300, 1, "  [MAIN] OOPS! N_base + built-in power law > Nb_max: "},
                       Case{0, 0, "  [MAIN] OOPS! N_base < 1: "}}) {
    s.i_FitPowerLaw = c.i_FitPowerLaw;
    CoutCapture out;
    // missing.txt does not exist, so getting as far as the spectra would give the InputError
    // expected at the end of this test. FatalStop shows that the count is checked first.
    EXPECT_THROW(read(std::to_string(c.N_base) + "\nmissing.txt 1e9 0.02 x 1 0 0\n"), FatalStop);
    EXPECT_EQ(out.text().rfind(c.message, 0), 0u) << out.text();
  }
  // 299 elements leave room for the power law: the first missing spectrum
  // file is then the error.
  s.i_FitPowerLaw = 1;
  EXPECT_THROW(read("299\nmissing.txt 1e9 0.02 x 1 0 0\n"), InputError);
}

TEST_F(BaseLibrary, ElementsOnAnotherGridStopNamingTheFile) {
  element("a.txt", 1.0f);
  dir.write("b.txt", linear_rows(3900.0f, 1.0f, 1199, 1.0f, 0.0f));  // one point short
  dir.write("c.txt", linear_rows(3900.5f, 1.0f, 1200, 1.0f, 0.0f));  // shifted
  // One file differs in its number of points, the other only in its wavelengths, so comparing the
  // counts alone would let c.txt through.
  for (const char* other : {"b.txt", "c.txt"}) {
    CoutCapture out;
    EXPECT_THROW(read(std::string("2\na.txt 1e9 0.02 x 1 0 0\n") + other + " 1e9 0.02 x 1 0 0\n"),
                 FatalStop);
    EXPECT_NE(out.text().find("not on the wavelength grid of the first base spectrum! " + dir.file("a.txt")),
              std::string::npos) << out.text();
    EXPECT_NE(out.text().find(" [MAIN] base-file = " + dir.file(other)), std::string::npos);
  }
}

TEST_F(BaseLibrary, UnorderedOrTooShortSpectraStop) {
  dir.write("a.txt", "4000 1\n4002 1\n4001 1\n");
  dir.write("b.txt", "# just one row\n4000 1\n");
  CoutCapture out;
  EXPECT_THROW(read("1\na.txt 1e9 0.02 x 1 0 0\n"), FatalStop);
  EXPECT_NE(out.text().find(" [MAIN] PROBLEM w/base spectrum: lambda should be given in increasing order! : "),
            std::string::npos);
  // A lone row cannot be out of order, yet it is refused too.
  EXPECT_THROW(read("1\nb.txt 1e9 0.02 x 1 0 0\n"), FatalStop);
}

TEST_F(BaseLibrary, FirstFastSchemeRevertsOnceWhenTheLibraryGridDoesNotMatch) {
  element("a.txt", 1.0f);
  element("b.txt", 2.0f);
  s.i_FastBC03_FLAG = 1;
  CoutCapture out;
  read("2\na.txt 1e9 0.02 x 1 0 0\nb.txt 1e9 0.02 x 1 0 0\n");
  const std::string frame(80, '?');
  // The whole output is compared, so a second message for b.txt would fail the test.
  EXPECT_EQ(out.text(), frame + "\nOOPS! You have specified i_FastBC03_FLAG = 1 (in arq_config) but the file: \n" +
                            fixed_text(dir.file("a.txt"), 100) +
                            "\ndoes NOT match the lambdas of BC03/STELIB!! Reverting to i_FastBC03_FLAG = 0!\n" +
                            frame + "\n");
  EXPECT_EQ(st.prepared_input->i_FastBC03_FLAG, 0);
}

TEST(FastLibraryGrid, RecognisesTheOneAngstromLibraryGrid) {
  std::vector<float> l(6900);
  // The point with 1-based number i lies at i + 2974, for example 5974 for point 3000.
  for (int k = 0; k < 6900; ++k) l[k] = static_cast<float>(k + 1 + 2974);  // 1 A steps ...
  const struct {
    int index;
    float wavelength;
  } anchors[] = {{1, 91.5f}, {4738, 7712.0f}, {6361, 9990.0f}, {6900, 1.6e6f}};
  for (const auto& a : anchors) l[a.index - 1] = a.wavelength;  // ... with the library's odd ends
  EXPECT_TRUE(matches_fast_library_grid(6900, l.data()));
  EXPECT_FALSE(matches_fast_library_grid(6899, l.data()));
  // Point 3000 moves from 5974 to 5975, and one such point off the grid is enough to reject it.
  l[2999] = 5975.0f;
  EXPECT_FALSE(matches_fast_library_grid(6900, l.data()));
}

TEST_F(BaseLibrary, ResamplingCoverageWarningAndPowerLaw) {
  element("a.txt", 1.0f, 0.001f);
  read("1\na.txt 1e9 0.02 x 1 0 0\n");
  s.l_fin = 5095.0f;  // the grid then ends at 5105, past the base
  put_on_synthesis_grid();
  resample_base(st);
  // A reference into the state, so the later checks also see what add_power_law writes.
  const PreparedInput& in = *st.prepared_input;
  // 4500 lies in the base at 1 + 0.001 x 600.
  EXPECT_FLOAT_EQ(st.obase.f_obase[base_index(0, 510)], 1.6f);
  EXPECT_EQ(in.ol_obs[510], 4500.0f);
  // The last grid point, 5105, lies beyond the base's end at 5099, where the flux is set to zero.
  EXPECT_EQ(st.obase.f_obase[base_index(0, in.Nl_syn - 1)], 0.0f);
  // The grid 3990 .. 5105 has 1116 points, so index 1199 was filled only by the 1200-point input.
  EXPECT_EQ(st.obase.f_obase[base_index(0, 1199)], 0.0f);  // nothing left of the input grid

  CoutCapture out;
  warn_base_limits(st, s);
  // The range kept is the base less the cushion at each end, 3900 + 10 to 5099 - 10. Only the red
  // end falls short here, and that is enough for the warning.
  EXPECT_EQ(out.text(),
            "@@@@@@@@@@@@@@@@@@@@@@@@@@@@> BASE LIMITS WARNING <@@@@@@@@@@@@@@@@@@@@@@@@@@@@@\n"
            "@ Your base goes from lambda =    3900.0 to    5099.0 Angs \n"
            "@ but the fit will run from       3990.0 to    5105.0 Angs \n"
            "@ (including a +/- 10.0 Angs cushion for the kinematical filter)\n"
            "@ KORVENDAL will flag-out lambdas outside the    3910.0 to    5089.0 Angs range!\n"
            "@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@\n");

  struct Case {
    int i_FitPowerLaw;
    int YAV_flag;
    int N_YAV_components;
  };
  for (const Case c : {Case{1, 0, 0}, Case{2, 1, 1}}) {
    // add_power_law appends after the last element and raises the count, so the second case must
    // start again from one element.
    st.base.N_base = 1;
    s.i_FitPowerLaw = c.i_FitPowerLaw;
    s.alpha_PowerLaw = -1.5f;  // used as read for both options
    s.i_verbose_main = 1;
    CoutCapture lines;
    add_power_law(st, s);
    ASSERT_EQ(st.base.N_base, 2);
    EXPECT_EQ(st.obase.f_obase[base_index(1, 510)], 1.0f);
    // The law is (l / l_norm) to the power alpha: 1 at 4500 and about 1.198 at 3990.
    EXPECT_EQ(st.obase.f_obase[base_index(1, 0)], std::pow(3990.0f / 4500.0f, -1.5f));
    EXPECT_EQ(in.component_base[1], fixed_text("PowerLaw", 15));
    EXPECT_EQ(st.yav_stuff.YAV_flag[1], c.YAV_flag);
    EXPECT_EQ(st.yav_stuff.N_YAV_components, c.N_YAV_components);
    EXPECT_EQ(in.Mstars[1], 0.0f);
    EXPECT_EQ(lines.text(), "    Added Power-Law with index -1.5000 to base, and with YAV =  " +
                                std::to_string(c.YAV_flag) +
                                "\n    Number of components with different extinction =   " +
                                std::to_string(c.N_YAV_components) + "  ( 0.00 < YAV <  1.00)\n");
  }
}

TEST_F(BaseLibrary, NoWarningWhenTheBaseCoversTheGrid) {
  element("a.txt", 1.0f);
  read("1\na.txt 1e9 0.02 x 1 0 0\n");
  put_on_synthesis_grid();
  CoutCapture out;
  warn_base_limits(st, s);
  // The base less its cushion, 3910 to 5089, contains the whole grid 3990 .. 5010.
  EXPECT_EQ(out.text(), "");
}

}  // namespace
}  // namespace korvendal
