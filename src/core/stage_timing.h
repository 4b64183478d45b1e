// The elapsed time of one stage of a galaxy's fit, as the result file
// reports it. Kept apart from the clock that measures it so that the writers
// of results need nothing of the driver.
#pragma once

namespace korvendal {

// Elapsed time between two readings; all zero for a stage that did not run.
struct StageTiming {
  int wall_seconds = 0;
  float cpu_total = 0.0f;
  float cpu_user = 0.0f;
  float cpu_system = 0.0f;
};

}  // namespace korvendal
