// The chains and the best points found so far; carried from stage to stage
// by the driver and worked on by the fit loop. Allocated once for the run.
#pragma once

#include <array>

#include "core/limits.h"
#include "sampler/chain_table.h"

namespace korvendal {

struct ChainState {
  ChainTable chainpar;                        // current position of each chain
  ChainTable cpar_min;                        // lowest-energy point of each chain
  std::array<float, Nchains_max> CEne_min{};  // its energy
  std::array<float, Np_max> Gpar_min{};       // best vector of all chains
  float GE_min = 0.0f;                        // its energy (chi-square / 2)
  std::array<float, Np_max> Gpar_ave{};       // mean of the chain averages of the last sampler call
};

}  // namespace korvendal
