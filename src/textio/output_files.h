// Output files that do not lie after a crash or a race: a file appears
// under its name whole or not at all, a new file is created only where none
// exists, and a file can name the process that owns it, so that a later run
// can tell whether that process still runs. This unit is the only one that
// calls the operating system's file and process interfaces directly, but for
// file_identity, which looks at input files without opening them.
#pragma once

#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

namespace korvendal {

// Who a process is: its host, its process id and its start time (clock
// ticks since the host's boot, 0 when the system does not tell), which
// tells a process from a later one that got the same id.
struct ProcessIdentity {
  std::string host;  // no blanks; "?" when the host name is not known
  long pid = 0;
  unsigned long long start = 0;
};

ProcessIdentity this_process();

enum class Liveness {
  kRunning,  // the process runs on this host
  kGone,     // it ran on this host and runs no more
  kUnknown,  // it belongs to another host (or its host is not known)
};

Liveness liveness(const ProcessIdentity& p);

// A file that a stop of the run by SIGTERM or SIGINT removes while it is
// armed: this run's placeholder and temporary files, so that a batch
// system's time limit leaves nothing a later run would have to judge. The
// names are kept in a fixed table set up before any fit, which the signal
// handler only reads.
class RemovedOnStop {
 public:
  RemovedOnStop() = default;
  ~RemovedOnStop() { disarm(); }
  RemovedOnStop(const RemovedOnStop&) = delete;
  RemovedOnStop& operator=(const RemovedOnStop&) = delete;

  // `only_if`, when not empty: the file is removed only while it holds
  // exactly this text (a placeholder that the result has not yet replaced).
  void arm(const std::string& path, std::string_view only_if = {});
  void disarm();

 private:
  int slot_ = -1;
};

// The exit status of a run stopped by signal `s` (SIGTERM, SIGINT): the
// shells' own convention for a process ended by a signal.
inline constexpr int kExitStoppedBySignal = 128;

// Sets up the stop of the run on SIGTERM and SIGINT (see RemovedOnStop; the
// run exits with kExitStoppedBySignal + the signal number) and makes a
// file-size limit fail the write that passes it, as a full disk does,
// instead of killing the run (SIGXFSZ ignored).
void install_stop_handlers();

// Removes the temporary files of `target` ("<target>.tmp.<host>.<pid>.XXXXXX")
// left by runs of this host that were killed: those whose process runs no
// more. Temporary files of running processes and of other hosts are kept.
void remove_orphaned_temporaries(const std::string& target);

// An output buffer over the descriptor of a temporary file: what the stream
// writes goes to the file mkstemp created, never to a file opened again by
// its name. A failed write (a full disk, a file-size limit) fails the
// stream and is remembered.
class DescriptorBuffer : public std::streambuf {
 public:
  DescriptorBuffer();
  void attach(int fd) { fd_ = fd; }
  bool failed() const { return failed_; }
  int error() const { return error_; }

 protected:
  int_type overflow(int_type c) override;
  int sync() override;

 private:
  bool drain();
  int fd_ = -1;
  bool failed_ = false;
  int error_ = 0;
  std::vector<char> buffer_;
};

// A file written under a unique temporary name in the folder of its target
// ("<target>.tmp.<host>.<pid>.XXXXXX", the owner named so that a later run
// can remove what a killed one left) and renamed over the target by
// commit(), so that the target holds either its old content or the whole
// new one, whatever happens to the process, and two writers of one target
// never mix their lines. Unless committed, the temporary file is removed at
// destruction, and by a stop of the run.
class ReplacingFile {
 public:
  // `target` is the file name as it is opened. Throws InputError naming the
  // target when no file can be created in its folder.
  explicit ReplacingFile(std::string target);
  ~ReplacingFile();
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  std::ostream& stream() { return out_; }
  const std::string& temporary_path() const { return temporary_; }

  // Flushes the temporary file to the disk, closes it, renames it over the
  // target and flushes the folder, so that the new name survives a crash of
  // the machine. Throws InputError naming the target when the file could
  // not be written whole (a full disk, a file-size limit) or not be
  // renamed; the temporary file is then removed and the target left as it
  // was.
  void commit();

 private:
  std::string target_;
  std::string temporary_;
  int fd_ = -1;
  DescriptorBuffer buffer_;
  std::ostream out_;
  bool committed_ = false;
  RemovedOnStop removal_;
};

// Creates the file `path` holding `content`, only if no file of that name
// exists; the file appears with its whole content at once where the file
// system allows it. Returns false, writing nothing, when the file exists.
// Throws InputError naming `path` when it cannot be created.
bool create_new_file(const std::string& path, std::string_view content);

// Puts `content` at `path` in place of what is there, in one step.
void replace_file(const std::string& path, std::string_view content);

// Puts `content` at `path` in one step, but only if the file there still
// holds exactly `expected` (at most 512 bytes): of several runs that find
// one stale file, only one replaces it. The file is locked while it is
// judged and replaced; a run that finds it replaced or changed meanwhile
// returns false and writes nothing.
bool replace_file_if(const std::string& path, std::string_view expected, std::string_view content);

// What stands at an output name: nothing, a file (or a link to one), a
// directory (or a link to one), or a link that leads nowhere.
enum class OutputName { kAbsent, kFile, kDirectory, kDanglingLink };
OutputName output_name_kind(const std::string& path);

// Throws InputError naming `path` unless a file can be created in its folder.
void check_folder_writable(const std::string& path);

// Removes the file; a file that is not there is no error.
void remove_file(const std::string& path);

}  // namespace korvendal
