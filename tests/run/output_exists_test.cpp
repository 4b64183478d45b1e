/*
 * Checks how a run claims its output file and what it does with a file already there. A free path
 * gets a placeholder that names its owner by host, process id and start time. An existing file is
 * skipped with a message, unless it is the placeholder of a process of this host that has ended,
 * which is taken over. The Placeholder object holds the claim and, on going out of scope, removes
 * the file only if it still has the content written for it. Most tests therefore keep it in an
 * inner block and look at the file again after the block.
 */
#include "run/output_exists.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/errors.h"
#include "run/run_test_support.h"
#include "textio/text.h"

namespace korvendal {
namespace {

using testing::CoutCapture;
using testing::read_file;
using testing::ScratchDir;

// The identity of a process of this host that has ended.
ProcessIdentity ended_process() {
  const pid_t child = fork();
  // _exit skips the exit handlers and the flushing of buffers copied from the parent, which could
  // otherwise print the test output twice.
  if (child == 0) _exit(0);
  // Until it is waited for, an ended child remains as a zombie and its id still exists, so it
  // could pass for a running process.
  waitpid(child, nullptr, 0);
  ProcessIdentity p = this_process();
  // Host and start time stay those of the test process; the id alone makes this identity a process
  // that has ended.
  p.pid = child;
  return p;
}

std::string placeholder_of(ProcessIdentity p) { return placeholder_text(p); }

TEST(OutputExists, PlaceholderNamesItsOwner) {
  const ProcessIdentity me = this_process();
  const std::string text = placeholder_text(me);
  EXPECT_EQ(text.substr(0, text.find('\n') + 1), "This file will be overwritten in a few minutes...\n");
  ProcessIdentity owner;
  ASSERT_TRUE(placeholder_owner(text, owner));
  EXPECT_EQ(owner.host, me.host);
  EXPECT_EQ(owner.pid, me.pid);
  EXPECT_EQ(owner.start, me.start);
  // One missing character is enough for the owner to be refused, so a half-written line does not
  // name a wrong process.
  EXPECT_FALSE(placeholder_owner(text.substr(0, text.size() - 1), owner)) << "owner line cut short";
}

// Files that end the galaxy with the skip message and stay as they are: a
// result, and every placeholder whose owner may still be fitting.
TEST(OutputExists, ExistingOutputIsSkippedAndLeftAlone) {
  ProcessIdentity elsewhere = ended_process();
  // The id has ended here, but that says nothing about another host, so the file must be skipped
  // and not taken over.
  elsewhere.host = "another-host-" + elsewhere.host;
  struct Case {
    const char* name;
    std::string content;
    std::string note = "";  // the line after the skip message
  };
  // The parent's entry has start time 0 and must still count as running, whereas a start time one
  // too high makes a placeholder stale in a later test.
  const Case cases[] = {
      {"an earlier result", "an earlier result\n"},
      {"placeholder of this very process", placeholder_of(this_process())},
      {"placeholder of the parent process",
       placeholder_of(ProcessIdentity{this_process().host, static_cast<long>(getppid()), 0})},
      {"placeholder of a process on another host", placeholder_of(elsewhere),
       "   (a placeholder of process " + std::to_string(elsewhere.pid) + " on host " + elsewhere.host +
           ": delete it if that run has ended)\n"},
      {"placeholder without its owner line (being written, or of an older version)",
       "This file will be overwritten in a few minutes...\n"},
      {"empty file (a placeholder being written)", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    dir.write("galaxy.out", c.content);
    const std::string arq_out = fixed_text("galaxy.out", kPathLength);
    CoutCapture capture;
    {
      Placeholder placeholder;
      EXPECT_TRUE(output_exists_test(fixed_text(dir.file("galaxy.out"), kPathLength), arq_out, placeholder));
      // Nothing was claimed, so leaving the block must not remove the file; the content check
      // below confirms it.
      EXPECT_FALSE(placeholder.held());
    }
    // The message prints arq_out with its padding blanks, so the padded string is expected here
    // and not the bare name.
    EXPECT_EQ(capture.text(), " OOPS! arq_out already exists!! Skipping " + arq_out + "\n" + c.note);
    EXPECT_EQ(read_file(dir.file("galaxy.out")), c.content);
  }
}

TEST(OutputExists, NewOutputGetsAPlaceholderThatGoesWithTheGalaxy) {
  ScratchDir dir;
  const std::string path = dir.file("galaxy.out");
  CoutCapture capture;
  {
    Placeholder placeholder;
    EXPECT_FALSE(output_exists_test(fixed_text(path, kPathLength), fixed_text("galaxy.out", kPathLength),
                                    placeholder));
    EXPECT_EQ(read_file(path), placeholder_text(this_process()));
  }
  EXPECT_EQ(capture.text(), "");
  EXPECT_FALSE(std::filesystem::exists(path)) << "a galaxy ended without its output keeps no placeholder";

  // The output that replaced the placeholder, or another run's placeholder,
  // stays.
  for (const std::string& other : {std::string("the result\n"), placeholder_of(ended_process())}) {
    {
      Placeholder placeholder;
      output_exists_test(fixed_text(path, kPathLength), fixed_text("galaxy.out", kPathLength), placeholder);
      // Overwrites the file while the placeholder is still held; its release must notice the
      // foreign content and leave it.
      dir.write("galaxy.out", other);
    }
    EXPECT_EQ(read_file(path), other);
    // Frees the path again, since the next pass must start with no file there.
    std::filesystem::remove(path);
  }
}

// A placeholder whose owner on this host runs no more: the run that wrote
// it was killed, and the galaxy is fitted.
TEST(OutputExists, StalePlaceholderIsTakenOver) {
  ProcessIdentity reused = this_process();
  reused.start += 1;  // this id, but a process started at another time
  for (const ProcessIdentity& owner : {ended_process(), reused}) {
    ScratchDir dir;
    dir.write("galaxy.out", placeholder_of(owner));
    const std::string arq_out = fixed_text("galaxy.out", kPathLength);
    CoutCapture capture;
    {
      Placeholder placeholder;
      EXPECT_FALSE(output_exists_test(fixed_text(dir.file("galaxy.out"), kPathLength), arq_out, placeholder));
      // The old owner's text has been replaced by this process's own, so other runs now see the
      // galaxy as taken.
      EXPECT_EQ(read_file(dir.file("galaxy.out")), placeholder_text(this_process()));
    }
    EXPECT_EQ(capture.text(), " Stale placeholder of process " + std::to_string(owner.pid) + " on host " +
                                  owner.host + ", which no longer runs: fitting " + arq_out + "\n");
    EXPECT_FALSE(std::filesystem::exists(dir.file("galaxy.out")));
  }
}

TEST(OutputExists, PlaceholderInAMissingDirectoryNamesTheFile) {
  ScratchDir dir;
  const std::string path = dir.file("no_such_dir/galaxy.out");
  try {
    Placeholder placeholder;
    output_exists_test(fixed_text(path, kPathLength), fixed_text("galaxy.out", kPathLength), placeholder);
    ADD_FAILURE() << "no error";
  } catch (const InputError& e) {
    // The path went in padded to kPathLength, and the error must carry it without the blanks.
    EXPECT_EQ(e.file(), path);
  }
}

}  // namespace
}  // namespace korvendal
