// The two ways a run ends early, raised where the problem is found and
// handled once, in main; and the way one galaxy ends early, handled once by
// the per-galaxy driver.
#pragma once

#include <stdexcept>
#include <string>

namespace korvendal {

// A fatal check of the system: its message lines have already been written
// to standard output. The run stops with exit status 1.
class FatalStop : public std::runtime_error {
 public:
  explicit FatalStop(const std::string& what) : std::runtime_error(what) {}
};

// A record the reader could not take (missing file, end of file inside a
// statement, a value that is not of its type). The run stops with exit
// status 2 and a diagnostic on standard error naming the file and, where
// known (line > 0), the line.
class InputError : public std::runtime_error {
 public:
  InputError(std::string file, int line, const std::string& what)
      : std::runtime_error(what), file_(std::move(file)), line_(line) {}
  const std::string& file() const { return file_; }
  int line() const { return line_; }

 private:
  std::string file_;
  int line_;
};

// A galaxy whose fit cannot give a meaningful answer: a chi-square that is
// not a finite number or that no longer depends on the data, a result value
// that overflows its type. The driver writes its abort file and the run goes
// on with the next galaxy. `value` is the offending value, `name` its name
// ("chi2" unless given).
class GalaxyAbandoned : public std::runtime_error {
 public:
  GalaxyAbandoned(float value, const std::string& what) : std::runtime_error(what), value_(value) {}
  GalaxyAbandoned(const char* name, float value, const std::string& what)
      : std::runtime_error(what), name_(name), value_(value) {}
  const char* name() const { return name_; }
  float value() const { return value_; }

 private:
  const char* name_ = "chi2";
  float value_;
};

inline constexpr int kExitFatalStop = 1;
inline constexpr int kExitInputError = 2;

}  // namespace korvendal
