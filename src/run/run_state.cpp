/*
 * Builds the run's fit state: the shared records come from make_fit_state, then each folder's
 * zeroed working storage is attached before the caller receives ownership.
 */
#include "run/run_state.h"

#include "input/prepared_input.h"
#include "input/stored_base.h"
#include "results/results_scratch.h"
#include "sampler/sampler_scratch.h"

namespace korvendal {

std::unique_ptr<FitState> make_run_state() {
  std::unique_ptr<FitState> st = make_fit_state();
  st->prepared_input = make_zeroed<PreparedInput>();
  st->stored_base = make_zeroed<StoredBase>();
  st->sampler_scratch = make_zeroed<SamplerScratch>();
  st->results_scratch = make_zeroed<ResultsScratch>();
  return st;
}

}  // namespace korvendal
