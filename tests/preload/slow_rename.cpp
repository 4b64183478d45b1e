// Loaded into the program by the race tests (LD_PRELOAD): every rename
// waits a while before it happens, which widens the window between judging
// a file and replacing it that racing runs must not both pass.
#include <dlfcn.h>
#include <unistd.h>

extern "C" int rename(const char* from, const char* to) {
  using Rename = int (*)(const char*, const char*);
  static const Rename next = reinterpret_cast<Rename>(dlsym(RTLD_NEXT, "rename"));
  usleep(300000);
  return next(from, to);
}
