/*
 * Checks the helpers that put output files in place whole, and the one that tells whether a
 * process still runs. A ReplacingFile collects text under a temporary name and gives it the
 * target's name only on commit(); destroyed without a commit, it leaves the target alone. The
 * tests therefore close the writer's scope first and then look at both the target and the folder,
 * where a forgotten temporary file would show up. The last test runs a child process through its
 * states: running, ended but not reaped, and reaped.
 */
#include "textio/output_files.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "core/errors.h"
#include "run/run_test_support.h"

namespace korvendal {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::ScratchDir;

// Bare names keep the comparison independent of the scratch folder's path, and sorting is needed
// because directory iteration has no specified order.
std::vector<std::string> files_in(const ScratchDir& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Two writers of one file at the same time, their lines interleaved: the
// file is one writer's whole text, and nothing else is left in the folder.
TEST(ReplacingFile, TwoWritersOfOneFileLeaveOneWholeFile) {
  ScratchDir dir;
  const std::string target = dir.file("galaxy.out");
  // An existing target gives the test something to find unchanged while both writers are still at
  // work.
  dir.write("galaxy.out", "placeholder\n");
  {
    ReplacingFile first(target);
    ReplacingFile second(target);
    // With one shared temporary name the two streams would overwrite each other's lines.
    EXPECT_NE(first.temporary_path(), second.temporary_path());
    for (int line = 1; line <= 1000; ++line) {
      first.stream() << "first " << line << '\n';
      second.stream() << "second " << line << '\n';
      // Flushing halfway pushes the text out of the stream buffers. Without it, a writer working
      // directly on the target could still look as if it had not touched it.
      if (line == 500) {
        first.stream().flush();
        second.stream().flush();
        EXPECT_EQ(read_file(target), "placeholder\n") << "the name shows no file before it is whole";
      }
    }
    // Commits run in the opposite order to construction. The last commit decides the content, so
    // the text of first is expected below although second was opened later.
    second.commit();
    first.commit();
  }
  std::string expected;
  for (int line = 1; line <= 1000; ++line) expected += "first " + std::to_string(line) + "\n";
  EXPECT_EQ(read_file(target), expected);
  EXPECT_EQ(files_in(dir), std::vector<std::string>{"galaxy.out"});
}

TEST(ReplacingFile, AbandonedFileLeavesTheTargetAsItWas) {
  ScratchDir dir;
  const std::string target = dir.file("galaxy.out");
  dir.write("galaxy.out", "old\n");
  {
    ReplacingFile file(target);
    // No commit follows, so the end of the block destroys a writer with unfinished text.
    file.stream() << "half a result";
  }
  EXPECT_EQ(read_file(target), "old\n");
  EXPECT_EQ(files_in(dir), std::vector<std::string>{"galaxy.out"});
}

// The file gets the permissions of any new file, not those of a private
// temporary file.
TEST(ReplacingFile, NewFileHasTheUsualPermissions) {
  ScratchDir dir;
  { std::ofstream(dir.file("plain.out")) << "x"; }
  {
    ReplacingFile file(dir.file("galaxy.out"));
    file.stream() << "x";
    file.commit();
  }
  // The comparison is with an ordinary new file, not a fixed mode, because the umask of the
  // environment decides what is usual.
  EXPECT_EQ(fs::status(dir.file("galaxy.out")).permissions(), fs::status(dir.file("plain.out")).permissions());
}

TEST(ReplacingFile, FolderThatTakesNoFileNamesTheTarget) {
  ScratchDir dir;
  const std::string target = dir.file("missing/galaxy.out");
  try {
    ReplacingFile file(target);
    ADD_FAILURE() << "no error";
  } catch (const InputError& e) {
    // The error carries the path the caller asked for, not the temporary name that could not be
    // created.
    EXPECT_EQ(e.file(), target);
    EXPECT_NE(std::string(e.what()).find("cannot create a file in the folder"), std::string::npos) << e.what();
  }
  EXPECT_THROW(check_folder_writable(target), InputError);
  EXPECT_NO_THROW(check_folder_writable(dir.file("galaxy.out")));
  EXPECT_TRUE(files_in(dir).empty()) << "the check leaves nothing behind";
}

TEST(CreateNewFile, CreatesOnlyWhereNoFileIs) {
  ScratchDir dir;
  const std::string path = dir.file("galaxy.out");
  EXPECT_TRUE(create_new_file(path, "mine\nwhole\n"));
  EXPECT_EQ(read_file(path), "mine\nwhole\n");
  // An existing file is an ordinary outcome, reported as false with the content kept; a missing
  // folder, further down, throws.
  EXPECT_FALSE(create_new_file(path, "theirs\n"));
  EXPECT_EQ(read_file(path), "mine\nwhole\n");
  EXPECT_EQ(files_in(dir), std::vector<std::string>{"galaxy.out"});
  EXPECT_THROW(create_new_file(dir.file("missing/galaxy.out"), "x"), InputError);

  replace_file(path, "replaced\n");
  EXPECT_EQ(read_file(path), "replaced\n");
  remove_file(path);
  // Removing a file that is already gone must not throw, so the call is made twice.
  remove_file(path);
  EXPECT_TRUE(files_in(dir).empty());
}

TEST(Liveness, TellsRunningFromEndedProcesses) {
  const ProcessIdentity me = this_process();
  EXPECT_EQ(liveness(me), Liveness::kRunning);
  EXPECT_GT(me.pid, 0);

  // A child killed but not yet reaped counts as ended, and so does one
  // reaped.
  const pid_t child = fork();
  // The child sleeps until the signal arrives. Should pause() return, _exit() ends it without
  // running the test program's exit handlers or flushing its copied buffers.
  if (child == 0) {
    pause();
    _exit(0);
  }
  // Copying the own identity keeps the host equal, so the answer depends on the process. The
  // copied start belongs to the parent and not to the child, hence it is set to 0.
  ProcessIdentity other = me;
  other.pid = child;
  other.start = 0;
  EXPECT_EQ(liveness(other), Liveness::kRunning);
  kill(child, SIGKILL);
  siginfo_t info;
  // kill() returns before the child has necessarily ended. WNOWAIT waits for its end but leaves it
  // unreaped, which makes the zombie check below repeatable; the later waitpid() reaps it.
  waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT);
  EXPECT_EQ(liveness(other), Liveness::kGone) << "zombie";
  waitpid(child, nullptr, 0);
  EXPECT_EQ(liveness(other), Liveness::kGone);

  ProcessIdentity elsewhere = me;
  // A pid means something only on its own machine. Under another host name the answer is unknown,
  // even though this very process is running.
  elsewhere.host += "-elsewhere";
  EXPECT_EQ(liveness(elsewhere), Liveness::kUnknown);
}

}  // namespace
}  // namespace korvendal
