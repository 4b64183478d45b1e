// Mean and variance of n values as the input module's avevar computes them
// (corrected two-pass formula, sums in float in index order), kept here
// until that routine's header is on this branch. Once it is: include
// input/window_stats.h in chain_report.cpp, call avevar and delete this file.
#pragma once

namespace korvendal::chains_deps {

inline void avevar(const float* data, int n, float& ave, float& var) {
  ave = 0.0f;
  for (int i = 0; i < n; ++i) ave += data[i];
  ave /= static_cast<float>(n);
  float sum_d = 0.0f;
  var = 0.0f;
  for (int i = 0; i < n; ++i) {
    const float d = data[i] - ave;
    sum_d += d;
    var += d * d;
  }
  var = (var - sum_d * sum_d / static_cast<float>(n)) / static_cast<float>(n - 1);
}

}  // namespace korvendal::chains_deps
