// Where the chains hand every step of a sampling run. The sampler knows
// nothing of what is done with a step: the driver of the sampling stage
// gives the chains a sink that writes the step file, and every other stage
// gives none.
#pragma once

namespace korvendal {

class StepSink {
 public:
  // One step of chain i_chain (counted from 1): par is the chain's
  // parameter vector after the step, E its energy (half the chi-square).
  // A sink may abandon the galaxy (GalaxyAbandoned) for a step it cannot
  // record.
  virtual void take_step(int i_chain, int N_par, const float* par, float E) = 0;

 protected:
  ~StepSink() = default;
};

}  // namespace korvendal
