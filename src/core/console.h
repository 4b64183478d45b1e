// The console: where the system's progress lines, warnings and the lines of
// a fatal stop go. Standard output, unless whoever runs fits in a thread
// points that thread's console elsewhere (a caller in the same process that
// collects the lines of each fit, or silences them). Each thread has its
// own, so fits run side by side never mix their lines.
#pragma once

#include <ostream>

namespace korvendal {

// The calling thread's console.
std::ostream& console();

// Points the calling thread's console at `to` for the guard's lifetime.
class ConsoleRedirect {
 public:
  explicit ConsoleRedirect(std::ostream& to);
  ~ConsoleRedirect();
  ConsoleRedirect(const ConsoleRedirect&) = delete;
  ConsoleRedirect& operator=(const ConsoleRedirect&) = delete;

 private:
  std::ostream* previous_;
};

}  // namespace korvendal
