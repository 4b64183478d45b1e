// Output files that do not lie after a crash or a race: a file appears
// under its name whole or not at all, a new file is created only where none
// exists, and a file can name the process that owns it, so that a later run
// can tell whether that process still runs. This unit is the only one that
// calls the operating system's file and process interfaces directly, but for
// file_identity, which looks at input files without opening them.
#pragma once

#include <fstream>
#include <string>
#include <string_view>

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

// A file written under a unique temporary name in the folder of its target
// ("<target>.tmp.XXXXXX") and renamed over the target by commit(), so that
// the target holds either its old content or the whole new one, whatever
// happens to the process, and two writers of one target never mix their
// lines. Unless committed, the temporary file is removed at destruction.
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

  // Closes the temporary file, flushes it to the disk and renames it over
  // the target. Throws InputError naming the target when the file could
  // not be written whole (a full disk) or not be renamed; the temporary
  // file is then removed and the target left as it was.
  void commit();

 private:
  std::string target_;
  std::string temporary_;
  std::ofstream out_;
  bool committed_ = false;
};

// Creates the file `path` holding `content`, only if no file of that name
// exists; the file appears with its whole content at once where the file
// system allows it. Returns false, writing nothing, when the file exists.
// Throws InputError naming `path` when it cannot be created.
bool create_new_file(const std::string& path, std::string_view content);

// Puts `content` at `path` in place of what is there, in one step.
void replace_file(const std::string& path, std::string_view content);

// Throws InputError naming `path` unless a file can be created in its folder.
void check_folder_writable(const std::string& path);

// Removes the file; a file that is not there is no error.
void remove_file(const std::string& path);

}  // namespace korvendal
