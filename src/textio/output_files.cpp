#include "textio/output_files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "run/errors.h"

namespace korvendal {

namespace {

std::string system_error(int error) { return std::strerror(error); }

std::string host_name() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "?";
  std::string host(name);
  for (char& c : host)
    if (c == ' ' || c == '\t' || c == '\n') c = '_';
  return host;
}

// Start time and state of a process of this host from /proc/<pid>/stat;
// false when the system does not tell.
bool process_stat(long pid, unsigned long long& start, char& state) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return false;
  // The command name (second field) is in parentheses and may hold blanks.
  const std::size_t close = line.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream fields(line.substr(close + 1));
  std::string field;
  // Fields from the third on: the state, then the start time as the 22nd.
  if (!(fields >> state)) return false;
  for (int n = 4; n < 22; ++n)
    if (!(fields >> field)) return false;
  return static_cast<bool>(fields >> start);
}

// A temporary file next to `target`, open for writing, with the
// permissions an ordinary new file gets; its name is returned in `name`.
// Returns -1 with errno set when the folder takes no new file.
int make_temporary(const std::string& target, std::string& name) {
  name = target + ".tmp.XXXXXX";
  const int fd = mkstemp(name.data());
  if (fd < 0) return -1;
  // mkstemp makes the file readable by its owner only.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  return fd;
}

[[noreturn]] void cannot_create(const std::string& path, int error) {
  throw InputError(path, 0, "cannot create a file in the folder of this file (" + system_error(error) + ")");
}

bool write_all(int fd, std::string_view content) {
  while (!content.empty()) {
    const ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

ProcessIdentity this_process() {
  ProcessIdentity p;
  p.host = host_name();
  p.pid = static_cast<long>(getpid());
  char state = 0;
  if (!process_stat(p.pid, p.start, state)) p.start = 0;
  return p;
}

Liveness liveness(const ProcessIdentity& p) {
  if (p.host == "?" || p.pid <= 0 || p.host != host_name()) return Liveness::kUnknown;
  if (kill(static_cast<pid_t>(p.pid), 0) != 0 && errno == ESRCH) return Liveness::kGone;
  // A process with that id runs: it is the owner unless it started at
  // another time (the id was given again) or is only waiting to be reaped.
  unsigned long long start = 0;
  char state = 0;
  if (process_stat(p.pid, start, state)) {
    if (state == 'Z' || state == 'X') return Liveness::kGone;
    if (p.start != 0 && start != p.start) return Liveness::kGone;
  }
  return Liveness::kRunning;
}

ReplacingFile::ReplacingFile(std::string target) : target_(std::move(target)) {
  const int fd = make_temporary(target_, temporary_);
  if (fd < 0) {
    const int error = errno;
    temporary_.clear();
    cannot_create(target_, error);
  }
  ::close(fd);
  out_.open(temporary_, std::ios::out | std::ios::trunc);
  if (!out_.is_open()) {
    ::unlink(temporary_.c_str());
    temporary_.clear();
    throw InputError(target_, 0, "cannot open a temporary file in the folder of this file");
  }
}

ReplacingFile::~ReplacingFile() {
  if (!committed_ && !temporary_.empty()) {
    out_.close();
    ::unlink(temporary_.c_str());
  }
}

void ReplacingFile::commit() {
  out_.close();
  if (out_.fail()) throw InputError(target_, 0, "cannot write the file (is the disk full?)");
  // On the disk before it takes the name, so that the name never shows a
  // file cut short, even after the machine itself fails.
  const int fd = ::open(temporary_.c_str(), O_RDONLY);
  if (fd >= 0) {
    const bool synced = fsync(fd) == 0;
    const int error = errno;
    ::close(fd);
    if (!synced && error != EINVAL && error != EROFS)
      throw InputError(target_, 0, "cannot write the file (" + system_error(error) + ")");
  }
  if (std::rename(temporary_.c_str(), target_.c_str()) != 0)
    throw InputError(target_, 0, "cannot replace the file (" + system_error(errno) + ")");
  committed_ = true;
}

bool create_new_file(const std::string& path, std::string_view content) {
  struct stat existing;
  if (::stat(path.c_str(), &existing) == 0) return false;

  std::string temporary;
  const int fd = make_temporary(path, temporary);
  if (fd < 0) cannot_create(path, errno);
  const bool written = write_all(fd, content);
  const int write_error = errno;
  ::close(fd);
  if (!written) {
    ::unlink(temporary.c_str());
    throw InputError(path, 0, "cannot write the file (" + system_error(write_error) + ")");
  }
  // A hard link takes the name only where no file has it, with the whole
  // content at once.
  const int linked = ::link(temporary.c_str(), path.c_str());
  const int link_error = errno;
  ::unlink(temporary.c_str());
  if (linked == 0) return true;
  if (link_error == EEXIST) return false;
  if (link_error != EPERM && link_error != ENOTSUP && link_error != EOPNOTSUPP && link_error != EXDEV &&
      link_error != EMLINK && link_error != ENOSYS)
    throw InputError(path, 0, "cannot create the file (" + system_error(link_error) + ")");

  // A file system without hard links: an exclusive creation, then the
  // content.
  const int out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
  if (out < 0) {
    if (errno == EEXIST) return false;
    throw InputError(path, 0, "cannot create the file (" + system_error(errno) + ")");
  }
  const bool ok = write_all(out, content);
  const int error = errno;
  ::close(out);
  if (!ok) {
    ::unlink(path.c_str());
    throw InputError(path, 0, "cannot write the file (" + system_error(error) + ")");
  }
  return true;
}

void replace_file(const std::string& path, std::string_view content) {
  ReplacingFile file(path);
  file.stream() << content;
  file.commit();
}

void check_folder_writable(const std::string& path) {
  std::string probe;
  const int fd = make_temporary(path, probe);
  if (fd < 0) cannot_create(path, errno);
  ::close(fd);
  ::unlink(probe.c_str());
}

void remove_file(const std::string& path) { ::unlink(path.c_str()); }

}  // namespace korvendal
