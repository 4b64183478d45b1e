#include "textio/output_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "core/errors.h"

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

// The files a stop of the run removes: a fixed table, so that the signal
// handler neither allocates nor follows pointers into objects that may be
// half changed. A slot is filled while `armed` is 0 and only then armed.
constexpr int kStopSlots = 8;
constexpr std::size_t kStopPathLength = 4096;
constexpr std::size_t kStopContentLength = 512;

struct StopSlot {
  volatile std::sig_atomic_t armed = 0;
  char path[kStopPathLength] = {};
  char content[kStopContentLength] = {};
  std::size_t content_length = 0;
};

StopSlot g_stop_slots[kStopSlots];

// Reads the start of an open file into `buffer`, up to `size` bytes, with
// only calls a signal handler may make; returns the number read.
std::size_t read_start(int fd, char* buffer, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, buffer + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

// Whether the file `path` holds exactly `content`, with only calls a signal
// handler may make.
bool holds_exactly(const char* path, const char* content, std::size_t length) {
  const int fd = ::open(path, O_RDONLY);
  if (fd < 0) return false;
  char seen[kStopContentLength + 1];
  const std::size_t got = read_start(fd, seen, sizeof seen);
  ::close(fd);
  return got == length && std::memcmp(seen, content, length) == 0;
}

void write_stderr(const char* text) {
  std::size_t left = std::strlen(text);
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, text, left);
    if (n <= 0) return;
    text += n;
    left -= static_cast<std::size_t>(n);
  }
}

extern "C" void on_stop_signal(int signal_number) {
  for (StopSlot& slot : g_stop_slots) {
    if (!slot.armed) continue;
    if (slot.content_length == 0 || holds_exactly(slot.path, slot.content, slot.content_length))
      ::unlink(slot.path);
  }
  write_stderr(signal_number == SIGINT
                   ? "korvendal: stopped by SIGINT; this run's placeholder and temporary files were removed\n"
                   : "korvendal: stopped by SIGTERM; this run's placeholder and temporary files were removed\n");
  _exit(kExitStoppedBySignal + signal_number);
}

// A temporary file next to `target`, open for writing, with the
// permissions an ordinary new file gets; its name is returned in `name`.
// The name holds the host and the process id of its owner, so that a later
// run can tell a temporary file left by a killed run. Returns -1 with errno
// set when the folder takes no new file.
int make_temporary(const std::string& target, std::string& name) {
  name = target + ".tmp." + host_name() + "." + std::to_string(static_cast<long>(getpid())) + ".XXXXXX";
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

void RemovedOnStop::arm(const std::string& path, std::string_view only_if) {
  disarm();
  if (path.size() >= kStopPathLength || only_if.size() > kStopContentLength) return;
  for (int k = 0; k < kStopSlots; ++k) {
    StopSlot& slot = g_stop_slots[k];
    if (slot.armed) continue;
    std::memcpy(slot.path, path.c_str(), path.size() + 1);
    // An empty view may hold no pointer at all, which memcpy must not get.
    if (!only_if.empty()) std::memcpy(slot.content, only_if.data(), only_if.size());
    slot.content_length = only_if.size();
    std::atomic_signal_fence(std::memory_order_seq_cst);
    slot.armed = 1;
    slot_ = k;
    return;
  }
}

void RemovedOnStop::disarm() {
  if (slot_ < 0) return;
  g_stop_slots[slot_].armed = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  slot_ = -1;
}

void install_stop_handlers() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  sigaddset(&action.sa_mask, SIGTERM);
  sigaddset(&action.sa_mask, SIGINT);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  signal(SIGXFSZ, SIG_IGN);
}

void remove_orphaned_temporaries(const std::string& target) {
  const std::size_t slash = target.rfind('/');
  // The folder with its slash: a name without one is in the working folder.
  const std::string folder = slash == std::string::npos ? "./" : target.substr(0, slash + 1);
  const std::string prefix = (slash == std::string::npos ? target : target.substr(slash + 1)) + ".tmp.";
  const std::string host = host_name();
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return;
  while (const dirent* entry = readdir(dir)) {
    const std::string_view name(entry->d_name);
    if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) continue;
    // <host>.<pid>.XXXXXX
    const std::string_view owner = name.substr(prefix.size());
    const std::size_t last = owner.rfind('.');
    if (last == std::string_view::npos || owner.size() - last != 7 || last == 0) continue;
    const std::size_t before = owner.rfind('.', last - 1);
    if (before == std::string_view::npos) continue;
    const std::string_view pid_text = owner.substr(before + 1, last - before - 1);
    if (owner.substr(0, before) != host || pid_text.empty() || pid_text.size() > 9) continue;
    long pid = 0;
    bool digits = true;
    for (char c : pid_text) {
      if (c < '0' || c > '9') digits = false;
      pid = pid * 10 + (c - '0');
    }
    if (!digits) continue;
    ProcessIdentity p;
    p.host = host;
    p.pid = pid;
    if (liveness(p) == Liveness::kGone) ::unlink((folder + std::string(name)).c_str());
  }
  closedir(dir);
}

DescriptorBuffer::DescriptorBuffer() : buffer_(1 << 16) { setp(buffer_.data(), buffer_.data() + buffer_.size()); }

bool DescriptorBuffer::drain() {
  const char* from = pbase();
  std::size_t left = static_cast<std::size_t>(pptr() - pbase());
  setp(buffer_.data(), buffer_.data() + buffer_.size());
  if (failed_) return false;
  while (left > 0) {
    const ssize_t n = ::write(fd_, from, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      failed_ = true;
      error_ = errno;
      return false;
    }
    from += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

DescriptorBuffer::int_type DescriptorBuffer::overflow(int_type c) {
  if (!drain()) return traits_type::eof();
  if (!traits_type::eq_int_type(c, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
  }
  return traits_type::not_eof(c);
}

int DescriptorBuffer::sync() { return drain() ? 0 : -1; }

ReplacingFile::ReplacingFile(std::string target) : target_(std::move(target)), out_(&buffer_) {
  fd_ = make_temporary(target_, temporary_);
  if (fd_ < 0) {
    const int error = errno;
    temporary_.clear();
    cannot_create(target_, error);
  }
  removal_.arm(temporary_);
  buffer_.attach(fd_);
}

ReplacingFile::~ReplacingFile() {
  if (committed_) return;
  if (fd_ >= 0) ::close(fd_);
  ::unlink(temporary_.c_str());
}

void ReplacingFile::commit() {
  out_.flush();
  if (!out_ || buffer_.failed()) {
    const int error = buffer_.error();
    throw InputError(target_, 0,
                     "cannot write the file (" + (error != 0 ? system_error(error) + ": " : std::string()) +
                         "is the disk full?)");
  }
  // On the disk before it takes the name, so that the name never shows a
  // file cut short, even after the machine itself fails.
  if (fsync(fd_) != 0 && errno != EINVAL && errno != EROFS)
    throw InputError(target_, 0, "cannot write the file (" + system_error(errno) + ")");
  const int closed = ::close(fd_);
  fd_ = -1;
  if (closed != 0 && errno != EINTR) throw InputError(target_, 0, "cannot write the file (" + system_error(errno) + ")");
  if (std::rename(temporary_.c_str(), target_.c_str()) != 0)
    throw InputError(target_, 0, "cannot replace the file (" + system_error(errno) + ")");
  committed_ = true;
  removal_.disarm();
  // The new name itself is on the disk only once the folder is: without
  // this a crash of the machine could bring back the old file. The file is
  // in place whatever this gives, so its failure stops nothing.
  const std::size_t slash = target_.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : target_.substr(0, slash + 1);
  const int dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (dir_fd >= 0) {
    fsync(dir_fd);
    ::close(dir_fd);
  }
}

bool create_new_file(const std::string& path, std::string_view content) {
  struct stat existing;
  if (::stat(path.c_str(), &existing) == 0) return false;

  std::string temporary;
  const int fd = make_temporary(path, temporary);
  if (fd < 0) cannot_create(path, errno);
  RemovedOnStop removal;
  removal.arm(temporary);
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

bool replace_file_if(const std::string& path, std::string_view expected, std::string_view content) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  // Runs that judge the same file take turns; a file system without locks
  // still gets the checks below.
  while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  struct stat locked;
  struct stat named;
  bool same = fstat(fd, &locked) == 0 && ::stat(path.c_str(), &named) == 0 && locked.st_dev == named.st_dev &&
              locked.st_ino == named.st_ino;
  if (same) {
    char seen[kStopContentLength + 1];
    const std::size_t got = read_start(fd, seen, sizeof seen);
    same = std::string_view(seen, got) == expected;
  }
  if (same) {
    try {
      replace_file(path, content);
    } catch (...) {
      ::close(fd);
      throw;
    }
  }
  // Closing releases the lock: a run waiting for it finds the file replaced.
  ::close(fd);
  return same;
}

OutputName output_name_kind(const std::string& path) {
  struct stat own;
  if (::lstat(path.c_str(), &own) != 0) return OutputName::kAbsent;
  struct stat followed;
  if (::stat(path.c_str(), &followed) != 0) return OutputName::kDanglingLink;
  return S_ISDIR(followed.st_mode) ? OutputName::kDirectory : OutputName::kFile;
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
