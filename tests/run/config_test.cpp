/*
 * Checks the path from a configuration text to a filled fit state. config_text gives the example's
 * lines with chosen line numbers replaced, and read_config turns them into a Config from a scratch
 * file, reporting an unreadable file or value as InputError and an l_norm outside its window as
 * FatalStop. check_config_options is a separate later step that prints a message and stops at the
 * first bad option, and store_config_settings copies settings into the fit state. Console output
 * is part of what is tested, so it is captured around the calls.
 */
#include "run/config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>
#include <string>

#include "core/errors.h"
#include "model/fit_state.h"
#include "run/run_state.h"
#include "run/run_test_support.h"

namespace korvendal {
namespace {

using testing::config_text;
using testing::CoutCapture;
using testing::ScratchDir;

// Writes a configuration (the example with `replaced` lines) and reads it.
Config read_config_text(const std::string& content, std::string* console = nullptr) {
  ScratchDir dir;
  dir.write("config", content);
  Config c;
  CoutCapture capture;
  read_config(dir.file("config"), c);
  // The text is handed over after read_config returns. When the read throws, *console keeps what
  // the caller had in it, so a test that needs the message of a stop has to capture it itself.
  if (console) *console = capture.text();
  return c;
}

// The expected numbers are those of the unmodified example text, so a change to that text in the
// test support has to be matched here.
TEST(Config, ReadsEveryValueByItsLine) {
  std::string console;
  const Config c = read_config_text(config_text(), &console);
  EXPECT_EQ(console, "");
  EXPECT_FLOAT_EQ(c.l_norm, 4020.0f);
  EXPECT_FLOAT_EQ(c.lupp_norm, 4060.0f);
  EXPECT_FLOAT_EQ(c.AV_low, -1.0f);
  EXPECT_FLOAT_EQ(c.vd_upp, 500.0f);
  EXPECT_EQ(c.clip_method_option, "NSIGMA");
  EXPECT_FLOAT_EQ(c.wei_nsig_threshold, 0.0f);
  EXPECT_FLOAT_EQ(c.dl_cushion, 50.0f);
  EXPECT_EQ(c.n_gauss, 51);
  EXPECT_EQ(c.i_SkipExistingOutfiles, 0);
  EXPECT_EQ(c.N_chains, 7);
  EXPECT_EQ(c.NRC_AV_Default, 9);
  EXPECT_FLOAT_EQ(c.Temp_ini_FF, 100.0f);
  EXPECT_FLOAT_EQ(c.eff_target_FF, 0.23f);
  EXPECT_FLOAT_EQ(c.R_BI, 1.2f);
  EXPECT_EQ(c.i_GR_Method_BI, 0);
  EXPECT_EQ(c.EXOs_PopVector_option, "AVE");
  EXPECT_EQ(c.EXOs_method_option, "CUMUL");
  EXPECT_EQ(c.N_loops_EX0s, 1);
  EXPECT_FLOAT_EQ(c.fN_base_min, 0.1f);
}

TEST(Config, OptionalLineAfterTheLastSelectsTheFastFit) {
  // The example's file has 106 lines: without a 107th the method is the
  // one it always was.
  EXPECT_EQ(read_config_text(config_text()).i_FastFit, 0);
  const struct {
    const char* line;
    int i_FastFit;
    float spread;
  } cases[] = {
      {"FAST   [fit method]", 1, 0.0f},
      {"  FAST", 1, 0.0f},
      {"fast", 0, 0.0f},        // the word is exact, as the text options are
      {"FASTER", 0, 0.0f},
      {"", 0, 0.0f},
      {"notes after the last line", 0, 0.0f},
      {"FAST SPREAD", 1, 1.0f},
      {"FAST\tSPREAD  [fit method]", 1, 1.0f},
      {"FAST SPREAD 2.5 [fit method]", 1, 2.5f},
      {"FAST SPREAD +4", 1, 4.0f},
      {"FAST spread", 1, 0.0f},  // a comment
      {"FAST [SPREAD]", 1, 0.0f},
      {"SPREAD FAST", 0, 0.0f},
  };
  for (const auto& c : cases) {
    const Config read = read_config_text(config_text() + c.line + "\n");
    EXPECT_EQ(read.i_FastFit, c.i_FastFit) << c.line;
    EXPECT_EQ(read.fast_spread_dchi2, c.spread) << c.line;
  }
  // A number after SPREAD that is not one, or out of its range, stops the
  // run naming the file's line 107.
  for (const char* bad : {"FAST SPREAD 0", "FAST SPREAD -1", "FAST SPREAD 1e9", "FAST SPREAD 2x", "FAST SPREAD .",
                          "FAST SPREAD -nan"}) {
    ScratchDir dir;
    dir.write("config", config_text() + bad + "\n");
    Config c;
    try {
      read_config(dir.file("config"), c);
      // Reached when the read returns normally; without it a value that was wrongly accepted would
      // pass the loop unnoticed.
      ADD_FAILURE() << bad << " was taken";
    } catch (const InputError& e) {
      EXPECT_EQ(e.line(), kFastFitLine) << bad;
      EXPECT_NE(std::string(e.what()).find("SPREAD"), std::string::npos) << e.what();
    }
  }
  // The same Config read again from a file without the line is reset.
  ScratchDir dir;
  // This file leaves both fields non-zero, 1 and 1.0, so the second read can meet the zeros below
  // only by writing them itself.
  dir.write("fast", config_text() + "FAST SPREAD\n");
  dir.write("plain", config_text());
  Config c;
  read_config(dir.file("fast"), c);
  read_config(dir.file("plain"), c);
  EXPECT_EQ(c.i_FastFit, 0);
  EXPECT_EQ(c.fast_spread_dchi2, 0.0f);
}

TEST(Config, TextOptionsKeepTheirDeclaredLength) {
  const Config c = read_config_text(
      config_text({{27, "NSIGM  [five letters]"}, {88, "AVERAGE"}, {89, "CUMULATIVE"}}));
  // The options are cut to fixed lengths: six characters for the clip method, so "NSIGM  [five
  // letters]" keeps one trailing blank, three for "AVERAGE" and five for "CUMULATIVE".
  EXPECT_EQ(c.clip_method_option, "NSIGM ");
  EXPECT_EQ(c.EXOs_PopVector_option, "AVE");
  EXPECT_EQ(c.EXOs_method_option, "CUMUL");
}

TEST(Config, LNormMustLieInItsWindow) {
  struct Case {
    const char* l_norm;
    bool stops;
  };
  // The example's window is 4010 to 4060 with both ends included, so the values 0.1 outside it are
  // the ones that stop.
  const Case cases[] = {{"4010.0", false}, {"4060.0", false}, {"4009.9", true}, {"4060.1", true}};
  for (const Case& c : cases) {
    std::string console;
    const std::string content = config_text({{6, std::string(c.l_norm) + "  [l_norm]"}});
    if (c.stops) {
      EXPECT_THROW(read_config_text(content, &console), FatalStop) << c.l_norm;
    } else {
      EXPECT_NO_THROW(read_config_text(content, &console)) << c.l_norm;
      EXPECT_EQ(console, "");
    }
  }

  ScratchDir dir;
  dir.write("config", config_text({{6, "4000.0"}}));
  Config c;
  CoutCapture capture;
  EXPECT_THROW(read_config(dir.file("config"), c), FatalStop);
  const std::string out = capture.text();
  const auto first_line_end = out.find('\n');
  // Must hold before going on: npos + 1 wraps to 0, so values would then be the whole output, and
  // finding the numbers in it would no longer prove that they stand on the next line.
  ASSERT_NE(first_line_end, std::string::npos);
  EXPECT_NE(out.substr(0, first_line_end).find("[MAIN] l_norm outside llow_norm ==> lupp_norm!"),
            std::string::npos);
  // The window and l_norm on the next line.
  const std::string values = out.substr(first_line_end + 1);
  EXPECT_NE(values.find("4010"), std::string::npos) << out;
  EXPECT_NE(values.find("4000"), std::string::npos) << out;
  EXPECT_NE(values.find("4060"), std::string::npos) << out;
}

TEST(Config, PowerLawIndexAndWarning) {
  const std::string warning =
      " @@> You are using and ~ obsolete buit-in PL component!"
      " It is more elegant to include the PL in your base-files!\n";
  struct Case {
    const char* i_FitPowerLaw;
    float alpha;
    bool warns;
  };
  const Case cases[] = {
      {"0", kNoPowerLawIndex, false},
      {"-1", kNoPowerLawIndex, false},
      {"3", kNoPowerLawIndex, false},
      {"1", -0.5f, true},
      {"2", -0.5f, false},  // the power law with extra extinction keeps its index
  };
  for (const Case& c : cases) {
    std::string console;
    // Quiet driver: the warning does not depend on the verbosity.
    const Config config = read_config_text(
        config_text({{37, "0"}, {41, c.i_FitPowerLaw}, {42, "-0.5"}}), &console);
    EXPECT_FLOAT_EQ(config.alpha_PowerLaw, c.alpha) << c.i_FitPowerLaw;
    EXPECT_EQ(console, c.warns ? warning : "") << c.i_FitPowerLaw;
  }
}

TEST(Config, MissingOrTruncatedFileNamesTheFile) {
  ScratchDir dir;
  Config c;
  try {
    read_config(dir.file("absent.cfg"), c);
    ADD_FAILURE() << "no error for a missing file";
  } catch (const InputError& e) {
    EXPECT_NE(e.file().find("absent.cfg"), std::string::npos);
  }

  for (int keep : {100, 105}) {  // ends inside the skipped lines / before the last value
    // The second argument keeps just the first lines of the example. With 106 lines in full, 105
    // leaves out exactly the last value.
    dir.write("short.cfg", config_text({}, keep));
    try {
      read_config(dir.file("short.cfg"), c);
      ADD_FAILURE() << "no error for a file of " << keep << " lines";
    } catch (const InputError& e) {
      EXPECT_NE(e.file().find("short.cfg"), std::string::npos);
    }
  }

  dir.write("bad.cfg", config_text({{48, "seven  [N_chains]"}}));
  EXPECT_THROW(read_config(dir.file("bad.cfg"), c), InputError);
}

TEST(ConfigOptions, FirstBadOptionStopsWithItsMessage) {
  struct Case {
    std::map<int, std::string> lines;
    const char* message;  // the whole console output
  };
  const Case cases[] = {
      {{{89, "cumul"}}, " [MAIN] OOPS! Bad EXOs_method_option cumul\n"},
      {{{57, "2"}}, "[MAIN] Bad i_HelpPopVectorMove2Average! "},
      {{{59, "-1"}}, "[MAIN] Bad i_HelpAVYAVMove2Average! "},
      {{{88, "MAX"}}, "[MAIN] Bad EXOs_PopVector_option! "},
      {{{53, "0"}}, "[MAIN] Bad i_MoveOneParOnly: "},
      {{{27, "NSIGM"}}, "[MAIN] Bad clip_method_option "},
      {{{48, "1001"}}, "[MAIN] Bad N_chains: "},
      {{{48, "0"}}, "[MAIN] Bad N_chains: "},
      {{{49, "0.0"}}, "[MAIN] Bad xmax_PopVector: "},
      // Below its floor the start-up would redraw for minutes, or for ever.
      {{{49, "1e-7"}}, " [MAIN] Bad xmax_PopVector: 1e-07 (line 49; must be at least 0.001)\n"},
      {{{49, "-0.5"}}, " [MAIN] Bad xmax_PopVector: -0.5 (line 49; must be at least 0.001)\n"},
      // Inverted limits: the fit would return its starting point.
      {{{19, "600.0"}}, " [MAIN] Bad v0_low: 600 (line 19) is above v0_upp = 500 (line 20); it must be at most v0_upp\n"},
      {{{13, "4.5"}}, " [MAIN] Bad AV_low: 4.5 (line 13) is above AV_upp = 4 (line 14)"},
      {{{16, "-0.1"}}, " [MAIN] Bad YAV_low: 0 (line 15) is above YAV_upp = -0.1 (line 16)"},
      {{{17, "1.4"}}, " [MAIN] Bad fn_low: 1.4 (line 17) is above fn_upp = 1.3 (line 18)"},
      {{{22, "-1.0"}}, " [MAIN] Bad vd_low: 0 (line 21) is above vd_upp = -1 (line 22)"},
      // Counts out of their ranges.
      {{{36, "4"}}, "[MAIN] Bad n_gauss:            4 (must be 5 to 1001)\n"},
      {{{36, "1002"}}, "[MAIN] Bad n_gauss: "},
      {{{61, "0"}}, "[MAIN] Bad NRC_AV_Default: "},
      {{{61, "21"}}, "[MAIN] Bad NRC_AV_Default: "},
      {{{61, "-2147483648"}}, "[MAIN] Bad NRC_AV_Default:  -2147483648 (must be 1 to 20)\n"},
      {{{73, "0"}}, "[MAIN] Bad N_loops_FF: "},
      {{{73, "1001"}}, "[MAIN] Bad N_loops_FF: "},
      {{{98, "2147483647"}}, "[MAIN] Bad N_loops_EX0s: "},
      // A bad option set member comes before a bad count.
      {{{36, "0"}, {53, "0"}}, "[MAIN] Bad i_MoveOneParOnly: "},
      // Two bad options: the method is checked first.
      {{{27, "nsigma"}, {89, "small"}}, " [MAIN] OOPS! Bad EXOs_method_option small\n"},
  };
  for (const Case& c : cases) {
    // Reading happens outside EXPECT_THROW, so these bad values have to get through read_config,
    // and an exception from there fails the test instead of counting as the expected stop. The
    // capture starts afterwards and holds the check's output alone.
    const Config config = read_config_text(config_text(c.lines));
    CoutCapture capture;
    EXPECT_THROW(check_config_options(config), FatalStop) << c.message;
    const std::string out = capture.text();
    // Matched as a part of the output, so an entry may end at its label and leave out the value
    // printed after it.
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
    // One newline means one message: a check that went on to the next bad option would print a
    // second line.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
  }

  // Accepted values: every set member and the ends of every count range;
  // a refit loop count of 0 or less means no refit.
  const std::map<int, std::string> accepted[] = {
      {{27, "ABSRES"}, {88, "MIN"}, {89, "SMALL"}, {48, "1000"}, {57, "0"}, {59, "0"}},
      {{36, "5"}, {61, "1"}, {73, "1"}, {98, "-2147483648"}, {48, "1"}},
      {{36, "1001"}, {61, "20"}, {73, "1000"}, {98, "1000"}},
      // Equal limits fix a parameter; the floor of xmax_PopVector passes.
      {{13, "0.3"}, {14, "0.3"}, {19, "20.0"}, {20, "20.0"}, {49, "0.001"}},
  };
  for (const auto& lines : accepted) {
    const Config config = read_config_text(config_text(lines));
    CoutCapture capture;
    EXPECT_NO_THROW(check_config_options(config));
    // Accepted options must also print nothing; if one were refused, this comparison would show
    // its message.
    EXPECT_EQ(capture.text(), "");
  }
}

TEST(ConfigOptions, SpreadSetOutsideItsRangeStops) {
  // The file refuses such values; a caller of the library may set them.
  for (const float bad : {-1.0f, 1001.0f, std::numeric_limits<float>::quiet_NaN()}) {
    // The text gives a valid spread of 1.0, and the member is then overwritten, which bypasses the
    // range test in read_config. NaN needs its own case because it compares false with both
    // bounds.
    Config config = read_config_text(config_text() + "FAST SPREAD\n");
    config.fast_spread_dchi2 = bad;
    CoutCapture capture;
    EXPECT_THROW(check_config_options(config), FatalStop) << bad;
    EXPECT_NE(capture.text().find("[MAIN] Bad fast_spread_dchi2: "), std::string::npos) << capture.text();
  }
  const Config largest = read_config_text(config_text() + "FAST SPREAD 1000\n");
  CoutCapture capture;
  EXPECT_NO_THROW(check_config_options(largest));
  EXPECT_EQ(capture.text(), "");
}

TEST(ConfigOptions, MessagesOfIntegerOptionsShowTheValue) {
  const Config config = read_config_text(config_text({{53, "0"}}));
  CoutCapture capture;
  EXPECT_THROW(check_config_options(config), FatalStop);
  const std::string out = capture.text();
  const auto label = out.find("[MAIN] Bad i_MoveOneParOnly: ");
  // 29 is the length of the label, so the search for 0 begins right behind it. The ASSERT keeps a
  // missing label from turning npos + 29 into the small offset 28.
  ASSERT_NE(label, std::string::npos);
  EXPECT_NE(out.find('0', label + 29), std::string::npos) << out;
}

TEST(ConfigSettings, StoredInTheFitState) {
  const Config c = read_config_text(config_text({{41, "2"}, {36, "31"}, {52, "1.5"}, {56, "0.2"}}));
  const auto st = make_run_state();
  st->ziruv_technicalparameters.alpha = 0.37f;  // left over from an earlier galaxy
  st->rc_av_stuff.NRC_AV = 3;
  store_config_settings(*st, c);

  EXPECT_EQ(st->n_gauss, 31);
  EXPECT_EQ(st->calcmass.i_FitPowerLaw, 2);
  const ZiruvTechnicalParameters& z = st->ziruv_technicalparameters;
  EXPECT_FLOAT_EQ(z.alpha, 1.0f);
  EXPECT_FLOAT_EQ(z.alpha_base, 1.5f);
  EXPECT_EQ(z.i_RescaleEps, 0);
  EXPECT_EQ(z.i_AdaptAlpha, 1);
  EXPECT_EQ(z.i_MoveOneParOnly, 1);
  EXPECT_EQ(z.i_AdaptEpsAV, 0);
  EXPECT_EQ(z.i_MoveWorstPar, 1);
  EXPECT_FLOAT_EQ(z.prob_MoveWorstPar, 0.2f);
  EXPECT_EQ(st->rc_av_stuff.NRC_AV_Default, 9);
  EXPECT_EQ(st->rc_av_stuff.NRC_AV, 9);
}

}  // namespace
}  // namespace korvendal
