// The built program on small grids: exit status and console lines of the
// stops that happen before any spectrum is read.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "run/run_test_support.h"

namespace korvendal {
namespace {

using testing::config_text;
using testing::GridText;
using testing::read_file;
using testing::ScratchDir;

using Outcome = testing::ProgramOutcome;
using testing::expect_in_order;

// Each row edits the default grid or configuration, runs the program once and checks how it ended.
// The status decides where the message is looked for: with 0 both streams are empty, with 1 the
// message is on standard output and standard error is empty, with 2 standard error has to contain
// the given text.
TEST(Program, StopsBeforeAnySpectrum) {
  struct Case {
    const char* name;
    // Edits the default grid text in place before it is written, so an empty lambda leaves the
    // defaults as they are.
    std::function<void(GridText&)> grid;
    std::string config;
    int status;
    std::vector<std::string> out;  // in this order
    // An empty text means no check. The guard in the loop is needed because find("") succeeds at
    // position 0 and would fail every such row.
    std::string absent;            // never written
    // A fragment of the diagnostic, used only by the rows with status 2.
    std::string err;
  };
  const std::string welcome = "**> Welcome to KORVENDAL (v04PRATOX) & good luck with this run!";
  // Has the line break before and after the text, so a match proves that the welcome stands on a
  // line of its own. The bare text above serves the rows where no part of it may appear.
  const std::string welcome_line = "\n**> Welcome to KORVENDAL (v04PRATOX) & good luck with this run!\n";
  // Several rows fix the order of the checks. The lower-case fit mode has no grid row either, yet
  // ends with status 1, so the header is judged before a row is asked for; the same empty list
  // under a valid header ends with status 2. A header_values of 14 drops the last header value,
  // and str() then writes no rows.
  const Case cases[] = {
      {"no galaxies", [](GridText& g) { g.N_fits = "0"; g.rows = {}; }, config_text(), 0, {}, "", ""},
      {"no galaxies, negative count", [](GridText& g) { g.N_fits = "-3"; g.rows = {}; }, config_text(),
       0, {}, "", ""},
      {"lower-case fit mode", [](GridText& g) { g.fit_mode = "fit"; g.rows = {}; }, config_text(), 1,
       {" Problem with your grid file! \n",
        " What are you doing? fit should be = FIT or FXK ...\n"}, welcome, ""},
      {"error switch out of range", [](GridText& g) { g.IsErrSpecAvailable = "2"; }, config_text(), 1,
       {" Problem with your grid file! \n", " What are you doing?  IsErrSpecAvailable =   2\n"},
       welcome, ""},
      {"flag switch out of range", [](GridText& g) { g.IsFlagSpecAvailable = "-1"; }, config_text(), 1,
       {" Problem with your grid file! \n", " What are you doing?  IsFlagSpecAvailable =  -1\n"},
       welcome, ""},
      {"flags without errors", [](GridText& g) { g.IsErrSpecAvailable = "0"; }, config_text(), 1,
       {" Problem with your grid file! \n",
        " What are you doing?  IsFlagSpecAvailable =   1 but IsErrSpecAvailable =   0\n"},
       welcome, ""},
      {"l_norm outside its window", [](GridText&) {}, config_text({{6, "5000.0  [l_norm]"}}), 1,
       {"[MAIN] l_norm outside llow_norm ==> lupp_norm!"}, welcome, ""},
      {"option error after the opening lines", [](GridText&) {},
       config_text({{89, "cumul  [EXOs_method_option]"}}), 1,
       {welcome_line, "**> Read config file: config",
        " [MAIN] OOPS! Bad EXOs_method_option cumul\n"}, "", ""},
      {"missing configuration",
       [](GridText& g) { g.rows = {"obs.txt absent.cfg base.txt masks.txt CCM 0.0 150.0 r.out"}; },
       config_text(), 2, {}, welcome, "absent.cfg"},
      {"truncated configuration", [](GridText&) {}, config_text({}, 60), 2, {}, welcome, "config"},
      {"grid row missing", [](GridText& g) { g.rows = {}; }, config_text(), 2, {}, welcome,
       "standard input"},
      {"grid header cut short", [](GridText& g) { g.header_values = 14; },
       config_text(), 2, {}, "", "standard input"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each row, so that no grid, configuration or captured output of the row before
    // can be picked up.
    ScratchDir dir;
    GridText grid;
    c.grid(grid);
    dir.write("grid.in", grid.str());
    dir.write("config", c.config);

    const Outcome o = testing::run_program_in(dir);
    EXPECT_EQ(o.status, c.status) << o.out << o.err;
    // The helper stops at its first missing text, but its fatal assertion returns only from the
    // helper, so the checks below still run.
    expect_in_order(o.out, c.out);
    if (!c.absent.empty()) {
      EXPECT_EQ(o.out.find(c.absent), std::string::npos) << o.out;
    }
    if (c.status == 2) {
      EXPECT_NE(o.err.find(c.err), std::string::npos) << o.err;
    } else {
      EXPECT_EQ(o.err, "");
    }
    // A grid that asks for no galaxies prints nothing at all, not even the welcome.
    if (c.status == 0) {
      EXPECT_EQ(o.out, "");
    }
  }
}

// An exception that is neither a stop nor an input error (here memory that
// runs out while the tables are sized) ends the run with a message and exit
// status 1, not with an abort.
TEST(Program, AnEscapedExceptionEndsTheRunWithAMessage) {
#if defined(__SANITIZE_ADDRESS__)
  // GTEST_SKIP returns from the test body, so the run under the memory limit is never started in
  // such a build.
  GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  // The feature query sits in an inner #if because a preprocessor that lacks it could not parse
  // the call, even behind a defined() test in the same condition.
  GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
#endif
#endif
  ScratchDir dir;
  GridText grid;
  dir.write("grid.in", grid.str());
  dir.write("config", config_text());
  // The limit is set inside the shell that std::system starts, so it binds the program and not
  // this test process. The usual shells count it in units of 1024 bytes, which makes 120000 about
  // 117 MiB. The && chain keeps the program from running without the limit if ulimit fails.
  const std::string command = "cd '" + dir.path().string() + "' && ulimit -v 120000 && '" KORVENDAL_BINARY
                              "' < grid.in > stdout.txt 2> stderr.txt";
  const int raw = std::system(command.c_str());
  // This sees a signal only if it ended the shell process itself. A shell that outlives a program
  // killed by a signal commonly exits with 128 plus the signal number, so an abort can also show
  // up as 134 in the next check.
  ASSERT_TRUE(WIFEXITED(raw)) << "ended by a signal";
  EXPECT_EQ(WEXITSTATUS(raw), 1);
  EXPECT_EQ(read_file(dir.file("stderr.txt")),
            "korvendal: out of memory (std::bad_alloc): the run's tables do not fit in the memory allowed\n");
}

// The result file is there before the run and the skip switch is on. The spectrum obs.txt is never
// created, so status 0 also shows that the galaxy was passed over before its spectrum was needed.
TEST(Program, SkipModeLeavesAnExistingResult) {
  ScratchDir dir;
  GridText grid;
  // The last field has to match the file placed in out/ below, because that is the file whose
  // presence triggers the skip.
  grid.rows = {"obs.txt config base.txt masks.txt CCM 0.0 150.0 result.out"};
  dir.write("grid.in", grid.str());
  dir.write("config", config_text({{43, "1  [i_SkipExistingOutfiles]"}}));
  // write() creates no folders and reports no failure, so without this line the old result would
  // silently be missing.
  std::filesystem::create_directory(dir.path() / "out");
  dir.write("out/result.out", "kept\n");

  const Outcome o = testing::run_program_in(dir);
  EXPECT_EQ(o.status, 0) << o.out << o.err;
  expect_in_order(o.out, {"**> Read config file: config",
                          " OOPS! arq_out already exists!! Skipping result.out"});
  EXPECT_EQ(read_file(dir.file("out/result.out")), "kept\n");
}

// A result folder that takes no file stops the run before any spectrum is
// read, in every mode, rather than after the fit.
TEST(Program, OutputFolderThatTakesNoFileStopsBeforeTheFit) {
  struct Case {
    const char* name;
    const char* dir_out;
    const char* fit_mode;
    const char* skip;
    std::string row_out;  // the row's output name
    std::string named;    // the file the diagnostic names
  };
  // The first four rows expect the row's name to be joined to dir_out, as in "missing/" and
  // "result.out". The last row carries its own folder inside quotes: the file named is
  // missing/steps.pdf, without the quotes and without out/ in front, although out/ exists.
  const Case cases[] = {
      {"missing result folder", "missing/", "FIT", "0", "result.out", "missing/result.out"},
      {"missing result folder, skip mode", "missing/", "FXK", "1", "result.out", "missing/result.out"},
      {"read-only result folder", "readonly/", "FIT", "0", "result.out", "readonly/result.out"},
      {"read-only result folder, skip mode", "readonly/", "FIT", "1", "result.out", "readonly/result.out"},
      {"step file in a missing folder", "out/", "PDF", "0", "'missing/steps.pdf'", "missing/steps.pdf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the read-only rows depend on permission bits; the rows with a missing folder run for
    // any user.
    if (std::string(c.dir_out) == "readonly/" && geteuid() == 0) {
      std::cout << "(" << c.name << ": not tested, permissions do not bind the super-user)\n";
      continue;
    }
    ScratchDir dir;
    GridText grid;
    grid.dir_out = c.dir_out;
    grid.fit_mode = c.fit_mode;
    grid.rows = {"obs.txt config base.txt masks.txt CCM 0.0 150.0 " + c.row_out};
    dir.write("grid.in", grid.str());
    dir.write("config", config_text({{43, std::string(c.skip) + "  [i_SkipExistingOutfiles]"}}));
    // Both folders are made for every row, so a row fails only through the folder it names;
    // "missing" is never created.
    std::filesystem::create_directory(dir.path() / "out");
    std::filesystem::create_directory(dir.path() / "readonly");
    // Read and execute without write: the folder exists and can be entered, but no file can be
    // created in it.
    std::filesystem::permissions(dir.path() / "readonly", std::filesystem::perms::owner_read |
                                                               std::filesystem::perms::owner_exec);

    const Outcome o = testing::run_program_in(dir);
    EXPECT_EQ(o.status, 2) << o.out << o.err;
    EXPECT_NE(o.err.find("korvendal: " + c.named + ": cannot create a file in the folder of this file"),
              std::string::npos)
        << o.err;
    // Stopped before the spectrum (which does not exist) was read.
    EXPECT_EQ(o.err.find("obs.txt"), std::string::npos) << o.err;
    // Without write permission the cleanup in the ScratchDir destructor could not delete a file
    // left in this folder, and it ignores its errors. The checks above are non-fatal, so this line
    // is reached after a failure too.
    std::filesystem::permissions(dir.path() / "readonly", std::filesystem::perms::owner_all);
  }
}

// A run stopped after the placeholder was made takes it away, so that a
// re-run fits the galaxy.
TEST(Program, StopAfterThePlaceholderTakesItAway) {
  // The output folder accepts files here, so the run gets past the output checks and stops at the
  // spectrum, which does not exist.
  ScratchDir dir;
  GridText grid;
  dir.write("grid.in", grid.str());
  // Skip mode is what makes a leftover harmful: a file still in out/ would count as an existing
  // result and the next run would pass over the galaxy.
  dir.write("config", config_text({{43, "1  [i_SkipExistingOutfiles]"}}));
  std::filesystem::create_directory(dir.path() / "out");

  const Outcome o = testing::run_program_in(dir);
  EXPECT_EQ(o.status, 2) << o.out << o.err;
  // The name of the spectrum in the diagnostic shows that the run got as far as reading it, so the
  // empty folder below is not the result of an earlier stop.
  EXPECT_NE(o.err.find("obs.txt"), std::string::npos) << o.err;
  EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "out"));
}

}  // namespace
}  // namespace korvendal
