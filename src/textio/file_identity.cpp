#include "textio/file_identity.h"

#include <sys/stat.h>

#include <chrono>
#include <cstring>

#include "textio/text.h"

namespace korvendal {
namespace {

// Wider than the coarsest timestamp granularity of the file systems a run
// reads from (two seconds), with room for a file server's clock running a
// little behind this machine's.
constexpr long long kSettledNanoseconds = 3'000'000'000LL;

}  // namespace

bool file_identity(const std::string& path, FileIdentity& id) {
  // The name is copied to a buffer of the longest path the system opens, so
  // that looking at a base's files galaxy after galaxy allocates nothing.
  const std::string_view name = trim_right(path);
  char c_name[4096];
  if (name.empty() || name.size() >= sizeof c_name) return false;
  std::memcpy(c_name, name.data(), name.size());
  c_name[name.size()] = '\0';
  struct stat st {};
  if (::stat(c_name, &st) != 0) return false;
  id.device = static_cast<unsigned long long>(st.st_dev);
  id.inode = static_cast<unsigned long long>(st.st_ino);
  id.size = static_cast<long long>(st.st_size);
  id.mtime_sec = static_cast<long long>(st.st_mtim.tv_sec);
  id.mtime_nsec = static_cast<long long>(st.st_mtim.tv_nsec);
  id.ctime_sec = static_cast<long long>(st.st_ctim.tv_sec);
  id.ctime_nsec = static_cast<long long>(st.st_ctim.tv_nsec);
  return true;
}

// Only the content's time counts: a rewrite in place sets it to the current
// tick, so a file whose content time is older than a tick cannot be rewritten
// without its identity changing. (Its status time is recent after a copy
// that keeps the content time, which would keep such files from ever being
// trusted.)
bool changed_too_recently(const FileIdentity& id) {
  const long long now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
  const long long changed = id.mtime_sec * 1'000'000'000LL + id.mtime_nsec;
  return changed > now - kSettledNanoseconds;
}

}  // namespace korvendal
