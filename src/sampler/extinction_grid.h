// Polishing the extinctions of the chain minima and of the global best by a
// grid search around them, the light fractions held fixed: the chains move
// AV and YAV one small step at a time, while the fast chi-square evaluates a
// change of extinction alone cheaply.
#pragma once

#include <array>

#include "sampler/fit_loop.h"

namespace korvendal {

// The grid around one point: 100 values of AV when YAV is not in use (YAV
// then 0), else 25 of AV times 25 of YAV, each axis spanning centre -+ half
// width cut to the parameter's limits.
struct ExtinctionGrid {
  static constexpr int kPointsAVOnly = 100;
  static constexpr int kPointsPerAxis = 25;
  int n_AV = 0;
  int n_YAV = 0;
  std::array<float, kPointsAVOnly> AV{};
  std::array<float, kPointsPerAxis> YAV{};
};

// Value i of n equally spaced values from lo to hi: lo + i (hi - lo) / (n - 1).
float grid_value(float lo, float hi, int i, int n);

// The grid around (AV, YAV) with half widths dAV, dYAV.
ExtinctionGrid make_extinction_grid(const FitState& st, int N_par, float AV, float YAV, float dAV,
                                    float dYAV);

// Grid search for every chain minimum (written into cpar_min and into the
// chain's position, with its energy into CEne_min) and then for the global
// best (Gpar_min, GE_min). eps are the current step sizes, which set the
// half widths. Returns 1 when any of them improved, else 0.
int extinction_grid_search(FitState& st, int N_par, int N_chains, const float* eps, ChainState& chains);

}  // namespace korvendal
