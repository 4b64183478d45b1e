// What tells one state of a file from another without reading it: where it
// lies (device and inode), its size, and the times of its last change of
// content and of status, to the nanosecond. A file rewritten in place keeps
// its inode but gets new times; one replaced by a rename gets a new inode.
#pragma once

#include <string>

namespace korvendal {

struct FileIdentity {
  unsigned long long device = 0;
  unsigned long long inode = 0;
  long long size = 0;
  long long mtime_sec = 0;
  long long mtime_nsec = 0;
  long long ctime_sec = 0;
  long long ctime_nsec = 0;

  bool operator==(const FileIdentity&) const = default;
};

// Looks at the file `path` (trailing blanks are not part of the name; links
// are followed, so the identity is that of the file read). False when the
// file cannot be looked at.
bool file_identity(const std::string& path, FileIdentity& id);

// True when the file's content changed so shortly before now that a further
// change could leave its identity unchanged: file systems keep times only as
// finely as their clock ticks (a few milliseconds here, two seconds on
// some), so two writes of the same size within one tick look alike. A read
// of such a file must not be trusted to stand for the file later.
bool changed_too_recently(const FileIdentity& id);

}  // namespace korvendal
