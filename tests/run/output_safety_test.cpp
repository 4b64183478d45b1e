// The built program on the example galaxy, killed in the middle of a run
// or racing another run on one result name: every file it leaves under a
// result name is whole, and a re-run completes what the killed run left.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "run/example_run_support.h"
#include "run/run_test_support.h"

namespace korvendal {
namespace {

namespace fs = std::filesystem;
using testing::config_text;
using testing::example_data_available;
using testing::read_file;
using testing::run_program;
using testing::ScratchDir;
using testing::stage_example;
using testing::without_timing_line;

const std::string kPlaceholder = "This file will be overwritten in a few minutes...\n";

// Few chains and short stages, skip mode as given.
std::string small_config(bool skip) {
  return config_text({{37, "0      [i_verbose_main]"},
                      {38, "0      [i_verbose]"},
                      {43, skip ? "1  [i_SkipExistingOutfiles]" : "0  [i_SkipExistingOutfiles]"},
                      {48, "4      [N_chains]"},
                      {73, "2      [N_loops_FF]"},
                      {75, "5.0    [fN_sim_FF]"},
                      {76, "50.0   [fNmax_steps_FF]"},
                      {100, "5.0   [fN_sim_EX0s]"},
                      {101, "50.0  [fNmax_steps_EX0s]"}});
}

// The example galaxy once per name in `outputs`, over 3900 to 5100 A.
std::string grid(const std::string& mode, int seed, const std::vector<std::string>& outputs) {
  std::string g = std::to_string(outputs.size()) + "\nbase/\nspectra/\n./\nout/\n" + std::to_string(seed) +
                  "\n4730.0\n4780.0\n3900.0\n5100.0\n1.0\n1.0\n" + mode + "\n1\n1\n";
  for (const std::string& out : outputs)
    g += "NGC3522_SDSS_DR8.txt  config  'base/miles10.base'  masks.txt  CCM  0.0  150.0  " + out + "\n";
  return g;
}

// Starts the program in `dir` with `grid_file` on standard input; the
// console goes to `console`.
pid_t start_program(const ScratchDir& dir, const std::string& grid_file, const std::string& console) {
  const std::string command = "cd '" + dir.path().string() + "' && exec '" + KORVENDAL_BINARY + "' < " +
                              grid_file + " > " + console + " 2>&1";
  const pid_t pid = fork();
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

int wait_program(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool starts_with(const std::string& text, const std::string& start) { return text.rfind(start, 0) == 0; }

// Kills the program once `ready` holds, polling every millisecond; false
// when the program ended first.
template <class Ready>
bool kill_when(pid_t pid, Ready ready) {
  for (;;) {
    if (ready()) {
      kill(pid, SIGKILL);
      wait_program(pid);
      return true;
    }
    if (waitpid(pid, nullptr, WNOHANG) == pid) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

std::vector<std::string> files_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The result files of an uninterrupted run of `grid_text`, with the result
// `existing` already in place under its name.
std::vector<std::string> reference_results(const std::string& config, const std::string& grid_text,
                                           const std::vector<std::string>& outputs,
                                           const std::string& existing = "", const std::string& content = "") {
  ScratchDir dir;
  stage_example(dir, config, grid_text);
  if (!existing.empty()) dir.write("out/" + existing, content);
  EXPECT_EQ(run_program(dir), 0) << read_file(dir.file("console.txt"));
  std::vector<std::string> results;
  for (const std::string& out : outputs) results.push_back(without_timing_line(read_file(dir.file("out/" + out))));
  return results;
}

TEST(OutputSafety, KilledSkipModeRunIsCompletedByARerun) {
  if (!example_data_available()) GTEST_SKIP() << "example data absent";
  const std::vector<std::string> outputs = {"g1.out", "g2.out", "g3.out"};
  const std::string config = small_config(true);
  const std::string grid_text = grid("FIT", 7, outputs);

  // Killed while it fits the second galaxy: the first has its result, the
  // second its placeholder.
  ScratchDir dir;
  stage_example(dir, config, grid_text);
  const pid_t killed = start_program(dir, "grid.in", "killed.txt");
  ASSERT_TRUE(kill_when(killed, [&] { return starts_with(read_file(dir.file("out/g2.out")), kPlaceholder); }))
      << "the run ended before it was killed";
  std::vector<std::string> placeholders;
  for (const std::string& out : outputs)
    if (starts_with(read_file(dir.file("out/" + out)), kPlaceholder)) placeholders.push_back(out);
  ASSERT_FALSE(placeholders.empty());

  ASSERT_EQ(run_program(dir), 0) << read_file(dir.file("console.txt"));
  const std::string console = read_file(dir.file("console.txt"));
  EXPECT_NE(console.find(" OOPS! arq_out already exists!! Skipping g1.out"), std::string::npos) << console;
  for (const std::string& out : placeholders)
    EXPECT_NE(console.find(" Stale placeholder of process " + std::to_string(killed) + " on host "),
              std::string::npos)
        << out << "\n" << console;

  // Every galaxy has the whole result of an uninterrupted run that finds the
  // first galaxy's result in place (a skipped galaxy draws no random
  // numbers, so the later fits depend on it).
  const std::vector<std::string> expected =
      reference_results(config, grid_text, outputs, "g1.out", read_file(dir.file("out/g1.out")));
  for (std::size_t k = 0; k < outputs.size(); ++k) {
    SCOPED_TRACE(outputs[k]);
    EXPECT_EQ(without_timing_line(read_file(dir.file("out/" + outputs[k]))), expected[k]);
  }
}

TEST(OutputSafety, TwoRunsOnOneNameLeaveOneRunsWholeFile) {
  if (!example_data_available()) GTEST_SKIP() << "example data absent";
  const std::string config = small_config(false);
  ScratchDir dir;
  stage_example(dir, config, grid("FIT", 7, {"same.out"}));
  dir.write("grid8.in", grid("FIT", 8, {"same.out"}));
  const pid_t a = start_program(dir, "grid.in", "a.txt");
  const pid_t b = start_program(dir, "grid8.in", "b.txt");
  EXPECT_EQ(wait_program(a), 0) << read_file(dir.file("a.txt"));
  EXPECT_EQ(wait_program(b), 0) << read_file(dir.file("b.txt"));

  const std::string result = without_timing_line(read_file(dir.file("out/same.out")));
  const std::string by_a = reference_results(config, grid("FIT", 7, {"same.out"}), {"same.out"})[0];
  const std::string by_b = reference_results(config, grid("FIT", 8, {"same.out"}), {"same.out"})[0];
  ASSERT_NE(by_a, by_b);
  EXPECT_TRUE(result == by_a || result == by_b) << result;
  // Beside it the certificate of one of the fits.
  EXPECT_EQ(files_in(dir.path() / "out"), (std::vector<std::string>{"same.out", "same.out.cert"}));
}

// The sampling mode writes its step file under the row's name alone: the
// skip test and the placeholder concern that file, a killed run leaves no
// step file cut short, and no placeholder stays in the result folder.
TEST(OutputSafety, StepFileInSkipModeIsWholeOrAbsent) {
  if (!example_data_available()) GTEST_SKIP() << "example data absent";
  const std::string config = small_config(true);
  const std::string grid_text = grid("PDF", 7, {"g.pdf"});

  ScratchDir whole;
  stage_example(whole, config, grid_text);
  ASSERT_EQ(run_program(whole), 0) << read_file(whole.file("console.txt"));
  const std::string steps = read_file(whole.file("g.pdf"));
  ASSERT_TRUE(starts_with(steps, std::string(79, '#') + "\n")) << steps.substr(0, 200);
  EXPECT_TRUE(fs::is_empty(whole.path() / "out"));
  // A re-run skips the galaxy.
  ASSERT_EQ(run_program(whole), 0);
  EXPECT_NE(read_file(whole.file("console.txt")).find(" OOPS! arq_out already exists!! Skipping g.pdf"),
            std::string::npos);
  EXPECT_EQ(read_file(whole.file("g.pdf")), steps);

  // Killed while it writes the steps: under its name only the placeholder,
  // which the re-run finds stale.
  // The sampling is short, so on a busy machine a run may end before the
  // kill reaches it; a few tries make that rare enough.
  std::unique_ptr<ScratchDir> tried;
  pid_t killed = 0;
  bool was_killed = false;
  for (int attempt = 0; attempt < 5 && !was_killed; ++attempt) {
    tried = std::make_unique<ScratchDir>();
    stage_example(*tried, config, grid_text);
    killed = start_program(*tried, "grid.in", "killed.txt");
    was_killed = kill_when(killed, [&] {
      for (const std::string& name : files_in(tried->path()))
        // The file may be renamed between the listing and this look.
        if (std::error_code gone; starts_with(name, "g.pdf.tmp.") && fs::file_size(tried->path() / name, gone) > 0 &&
                                  !gone)
          return true;
      return false;
    });
  }
  ASSERT_TRUE(was_killed) << "every run ended before it was killed";
  ScratchDir& dir = *tried;
  ASSERT_TRUE(starts_with(read_file(dir.file("g.pdf")), kPlaceholder));

  ASSERT_EQ(run_program(dir), 0) << read_file(dir.file("console.txt"));
  EXPECT_NE(read_file(dir.file("console.txt")).find(" Stale placeholder of process " + std::to_string(killed)),
            std::string::npos)
      << read_file(dir.file("console.txt"));
  EXPECT_EQ(read_file(dir.file("g.pdf")), steps);
  EXPECT_TRUE(fs::is_empty(dir.path() / "out"));
}

// A galaxy abandoned for its normalisation flux takes its placeholder away:
// a re-run tries it again instead of skipping it for good.
TEST(OutputSafety, AbandonedGalaxyKeepsNoPlaceholder) {
  if (!example_data_available()) GTEST_SKIP() << "example data absent";
  ScratchDir dir;
  stage_example(dir, small_config(true), grid("FIT", 7, {"g.out"}));
  // The example spectrum with no flux in its normalisation window.
  fs::create_directory(dir.path() / "dark");
  {
    std::ifstream in(testing::examples_dir() + "/spectra/NGC3522_SDSS_DR8.txt");
    std::ofstream out(dir.path() / "dark" / "NGC3522_SDSS_DR8.txt");
    float l = 0.0f, f = 0.0f, e = 0.0f;
    int flag = 0;
    while (in >> l >> f >> e >> flag) out << l << ' ' << (l >= 3990.0f && l <= 4080.0f ? 0.0f : f) << ' ' << e << ' ' << flag << '\n';
  }
  std::string g = grid("FIT", 7, {"g.out"});
  g.replace(g.find("spectra/"), 8, "dark/");
  dir.write("grid.in", g);

  ASSERT_EQ(run_program(dir), 0) << read_file(dir.file("console.txt"));
  EXPECT_NE(read_file(dir.file("console.txt")).find("## Run aborted & silly file produced :("), std::string::npos);
  EXPECT_TRUE(fs::is_empty(dir.path() / "out"));
  EXPECT_TRUE(starts_with(read_file(dir.file("g.out")), "## ATT: fobs_norm ="));
}

// A disk that fills while the output is written (files limited to about
// 10 kB, below the size of a result file or a step file): the run stops
// with the diagnostic, and the output name keeps what it held before.
TEST(OutputSafety, FullDiskLeavesNoFileCutShort) {
  if (!example_data_available()) GTEST_SKIP() << "example data absent";
  struct Case {
    const char* name;
    bool skip;
    std::string mode;
    std::string output;  // as the program opens it
    std::string before;  // its content before the run; "" for none
    bool ignore_xfsz = true;  // false: the file-size limit's signal as the shell leaves it
  };
  const Case cases[] = {
      {"result over an earlier one", false, "FIT", "out/g.out", "earlier result\n"},
      {"result in skip mode", true, "FIT", "out/g.out", ""},
      {"step file over an earlier one", false, "PDF", "g.out", "earlier steps\n"},
      {"step file in skip mode", true, "PDF", "g.out", ""},
      {"result under a file-size limit", true, "FIT", "out/g.out", "", false},
      {"step file under a file-size limit", false, "PDF", "g.out", "earlier steps\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    stage_example(dir, small_config(c.skip), grid(c.mode, 7, {"g.out"}));
    if (!c.before.empty()) dir.write(c.output, c.before);
    // An ignored SIGXFSZ makes a write past the limit fail as on a full disk;
    // the program does the same when it is not ignored.
    const std::string command = "cd '" + dir.path().string() + "' && " + (c.ignore_xfsz ? "trap '' XFSZ && " : "") +
                                "ulimit -f 20 && '" + KORVENDAL_BINARY + "' < grid.in > console.txt 2>&1";
    const int status = std::system(command.c_str());
    const std::string console = read_file(dir.file("console.txt"));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << console;
    EXPECT_NE(console.find("korvendal: " + c.output + ": cannot write the file"), std::string::npos) << console;
    if (c.before.empty()) {
      EXPECT_FALSE(fs::exists(dir.path() / c.output)) << read_file(dir.file(c.output));
    } else {
      EXPECT_EQ(read_file(dir.file(c.output)), c.before);
    }
    for (const fs::path& folder : {dir.path(), dir.path() / "out"})
      for (const std::string& name : files_in(folder))
        EXPECT_EQ(name.find(".tmp."), std::string::npos) << "temporary file left: " << name;
  }
}

// SIGTERM (a batch system's time limit) or SIGINT while a step file is
// written in skip mode: the run exits with 128 + the signal number, and
// takes its placeholder and its temporary file with it.
TEST(OutputSafety, StopSignalRemovesThisRunsFiles) {
  if (!example_data_available()) GTEST_SKIP() << "example data absent";
  for (const int signal_number : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal_number);
    bool stopped = false;
    for (int attempt = 0; attempt < 5 && !stopped; ++attempt) {
      ScratchDir dir;
      stage_example(dir, small_config(true), grid("PDF", 7, {"g.pdf"}));
      const pid_t pid = start_program(dir, "grid.in", "console.txt");
      bool sent = false;
      for (;;) {
        bool writing = false;
        for (const std::string& name : files_in(dir.path()))
          if (std::error_code gone; starts_with(name, "g.pdf.tmp.") && fs::file_size(dir.path() / name, gone) > 0 && !gone)
            writing = true;
        if (writing) {
          kill(pid, signal_number);
          sent = true;
          break;
        }
        if (waitpid(pid, nullptr, WNOHANG) == pid) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      if (!sent) continue;  // the sampling ended first
      const int status = wait_program(pid);
      // On a busy machine the step file can be renamed into place between
      // the look and the signal: that whole file is rightly kept, and the
      // run is tried again.
      if (fs::exists(dir.path() / "g.pdf") &&
          !starts_with(read_file(dir.file("g.pdf")), kPlaceholder))
        continue;
      stopped = true;
      EXPECT_EQ(status, 128 + signal_number) << read_file(dir.file("console.txt"));
      EXPECT_NE(read_file(dir.file("console.txt")).find("korvendal: stopped by SIG"), std::string::npos);
      EXPECT_FALSE(fs::exists(dir.path() / "g.pdf"));
      for (const std::string& name : files_in(dir.path()))
        EXPECT_EQ(name.find(".tmp."), std::string::npos) << "temporary file left: " << name;
    }
    EXPECT_TRUE(stopped) << "every run ended before the signal";
  }
}

std::string this_host() {
  char name[256] = {};
  gethostname(name, sizeof name - 1);
  return name;
}

// A process id that no process has: a child that has been reaped.
pid_t ended_process() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  return child;
}

// Temporary files that killed runs of this host left under the result name
// are removed by the next run; those of running processes and of other
// hosts are not. So are those of the abort file, whose name (the row's as
// given) has no folder: they lie in the working folder.
TEST(OutputSafety, RerunRemovesTemporariesOfEndedRuns) {
  if (!example_data_available()) GTEST_SKIP() << "example data absent";
  ScratchDir dir;
  stage_example(dir, small_config(false), grid("FIT", 7, {"g.out"}));
  const std::string ended = "g.out.tmp." + this_host() + "." + std::to_string(ended_process()) + ".aB3dE9";
  const std::string running = "g.out.tmp." + this_host() + "." + std::to_string(getpid()) + ".aB3dE9";
  const std::string elsewhere = "g.out.tmp.elsewhere-" + this_host() + "." + std::to_string(ended_process()) + ".aB3dE9";
  for (const std::string& name : {ended, running, elsewhere}) {
    dir.write("out/" + name, "half a result\n");
    dir.write(name, "half an abort file\n");
  }
  ASSERT_EQ(run_program(dir), 0) << read_file(dir.file("console.txt"));
  std::vector<std::string> expected = {elsewhere, "g.out", "g.out.cert", running};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(files_in(dir.path() / "out"), expected);
  EXPECT_FALSE(fs::exists(dir.path() / ended));
  EXPECT_TRUE(fs::exists(dir.path() / running));
  EXPECT_TRUE(fs::exists(dir.path() / elsewhere));
}

// Several runs that find one stale placeholder at once (renames slowed, so
// that each judges the placeholder before any replaces it): only one takes
// it over and fits the galaxy; the others skip it.
TEST(OutputSafety, OneRunTakesOverAStalePlaceholder) {
  if (!example_data_available()) GTEST_SKIP() << "example data absent";
  ScratchDir dir;
  stage_example(dir, small_config(true), grid("FIT", 7, {"g.out"}));
  const pid_t gone = ended_process();
  dir.write("out/g.out", kPlaceholder + "Owner: process " + std::to_string(gone) + " (start 0) on host " +
                             this_host() + "\n");
  const std::string command = "cd '" + dir.path().string() + "' && LD_PRELOAD='" KORVENDAL_SLOW_RENAME
                              "' ASAN_OPTIONS=verify_asan_link_order=0 '" KORVENDAL_BINARY "' < grid.in";
  std::vector<pid_t> runs;
  for (int k = 0; k < 3; ++k) {
    const std::string console = "run" + std::to_string(k) + ".txt";
    const pid_t pid = fork();
    if (pid == 0) {
      const std::string c = command + " > " + console + " 2>&1";
      execl("/bin/sh", "sh", "-c", c.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    runs.push_back(pid);
  }
  int took_over = 0;
  int skipped = 0;
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(wait_program(runs[k]), 0);
    const std::string console = read_file(dir.file("run" + std::to_string(k) + ".txt"));
    if (console.find(" Stale placeholder of process " + std::to_string(gone)) != std::string::npos) ++took_over;
    if (console.find(" OOPS! arq_out already exists!! Skipping g.out") != std::string::npos) ++skipped;
  }
  EXPECT_EQ(took_over, 1);
  EXPECT_EQ(skipped, 2);
  EXPECT_EQ(read_file(dir.file("out/g.out")).find(kPlaceholder), std::string::npos) << "the result is in place";
  EXPECT_EQ(files_in(dir.path() / "out"), (std::vector<std::string>{"g.out", "g.out.cert"}));
}

}  // namespace
}  // namespace korvendal
