/*
 * Reads the calendar clock and the process's CPU time and turns two readings into the seconds
 * between them; the CPU split comes from getrusage where its header exists and the call succeeds,
 * otherwise std::clock supplies the total.
 */
#include "run/clock.h"

#include <ctime>

#if __has_include(<sys/resource.h>)
#include <sys/resource.h>
#define KORVENDAL_HAVE_RUSAGE 1
#endif

namespace korvendal {

namespace {

#ifdef KORVENDAL_HAVE_RUSAGE
double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec); }
#endif

}  // namespace

ClockReading read_clocks() {
  ClockReading r;
  r.wall_seconds = static_cast<long long>(std::time(nullptr));
#ifdef KORVENDAL_HAVE_RUSAGE
  rusage usage{};
  if (getrusage(RUSAGE_SELF, &usage) == 0) {
    r.cpu_user = seconds(usage.ru_utime);
    r.cpu_system = seconds(usage.ru_stime);
    r.cpu_total = r.cpu_user + r.cpu_system;
    return r;
  }
#endif
  // Without a split of the CPU time, all of it counts as user time.
  r.cpu_total = static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
  // cpu_system keeps its initial 0, so the total still equals user plus system.
  r.cpu_user = r.cpu_total;
  return r;
}

StageTiming elapsed(const ClockReading& start, const ClockReading& end) {
  StageTiming t;
  t.wall_seconds = static_cast<int>(end.wall_seconds - start.wall_seconds);
  // Subtracting in double before narrowing keeps short stages exact late in a long run, when a
  // float total would have lost its fine digits.
  t.cpu_total = static_cast<float>(end.cpu_total - start.cpu_total);
  t.cpu_user = static_cast<float>(end.cpu_user - start.cpu_user);
  t.cpu_system = static_cast<float>(end.cpu_system - start.cpu_system);
  return t;
}

}  // namespace korvendal
