#include "run/run_state.h"

#include "results/results_scratch.h"
#include "sampler/sampler_scratch.h"

namespace korvendal {

std::unique_ptr<FitState> make_run_state() {
  std::unique_ptr<FitState> st = make_fit_state();
  st->sampler_scratch = make_zeroed<SamplerScratch>();
  st->results_scratch = make_zeroed<ResultsScratch>();
  return st;
}

}  // namespace korvendal
