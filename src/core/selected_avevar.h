// The mean-and-variance arithmetic of avevar over the values a predicate
// selects, without copying them out first. Selecting in index order and
// summing in float gives bit for bit what avevar gives on the copied values,
// so window statistics need no scratch array.
#pragma once

namespace korvendal {

// Returns the number of selected values. With none, or one, the mean or the
// variance come out as not-a-number, as the plain formula gives them.
template <class Select>
int selected_avevar(int N, const float* data, Select selected, float& ave, float& var) {
  int n = 0;
  float sum = 0.0f;
  for (int i = 0; i < N; ++i) {
    if (selected(i)) {
      sum += data[i];
      ++n;
    }
  }
  ave = sum / n;
  float ep = 0.0f;
  float sum_sq = 0.0f;
  for (int i = 0; i < N; ++i) {
    if (selected(i)) {
      const float s = data[i] - ave;
      ep += s;
      sum_sq += s * s;
    }
  }
  var = (sum_sq - ep * ep / n) / (n - 1);
  return n;
}

}  // namespace korvendal
