// Clock readings for the timing record of a galaxy: the calendar clock in
// whole seconds and the process's CPU time (total, user, system).
#pragma once

#include "core/stage_timing.h"

namespace korvendal {

struct ClockReading {
  long long wall_seconds = 0;
  double cpu_total = 0.0;
  double cpu_user = 0.0;
  double cpu_system = 0.0;
};

ClockReading read_clocks();

StageTiming elapsed(const ClockReading& start, const ClockReading& end);

}  // namespace korvendal
