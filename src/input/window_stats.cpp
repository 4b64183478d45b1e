/*
 * Both functions reduce a window's pixels to statistics: stats4sn hands selected_avevar a
 * predicate and needs no buffer, while stats_f packs the values into the caller's work array,
 * which the median needs.
 */
#include "input/window_stats.h"

#include <cmath>

#include "core/avevar.h"
#include "core/median.h"
#include "core/selected_avevar.h"

namespace korvendal {

void stats4sn(int N, const float* l, const float* f, const float* w, float l_low, float l_upp,
              float& ave, float& sig) {
  const auto in_window = [&](int i) { return l[i] >= l_low && l[i] <= l_upp && w[i] > 0.0f; };
  float var = 0.0f;
  if (selected_avevar(N, f, in_window, ave, var) < 2) {
    ave = 0.0f;
    sig = 0.0f;
    return;
  }
  sig = std::sqrt(var);
}

void stats_f(int N, const float* l, const float* f, float l_low, float l_upp, float& ave,
             float& sig, float& median, float* work) {
  int n = 0;
  for (int i = 0; i < N; ++i) {
    if (l[i] >= l_low && l[i] <= l_upp) work[n++] = f[i];
  }
  if (n < 2) {
    ave = 0.0f;
    sig = 0.0f;
    median = 0.0f;
    return;
  }
  float var = 0.0f;
  // Must come before mdian1, which reorders work: float sums depend on the order of their terms.
  avevar(work, n, ave, var);
  sig = std::sqrt(var);
  mdian1(work, n, median);
}

}  // namespace korvendal
