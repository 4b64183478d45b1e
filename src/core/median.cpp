/*
 * Sorts an array in place by heapsort, and takes a median by sorting the caller's array and
 * reading its middle.
 */
#include "core/median.h"

namespace korvendal {

void sort(int n, float* x) {
  if (n < 2) return;
  // The heap arithmetic counts positions from 1.
  const auto ra = [x](int k) -> float& { return x[k - 1]; };
  int l = n / 2 + 1;
  int ir = n;
  for (;;) {
    float rra;
    // While l > 1 the heap is still being built, from the last parent back: n = 5 starts l at 3,
    // sifting position 2, then 1.
    if (l > 1) {
      --l;
      rra = ra(l);
    } else {
      rra = ra(ir);
      ra(ir) = ra(1);
      if (--ir == 1) {
        ra(1) = rra;
        return;
      }
    }
    int i = l;
    int j = l + l;
    while (j <= ir) {
      if (j < ir && ra(j) < ra(j + 1)) ++j;
      if (rra < ra(j)) {
        ra(i) = ra(j);
        i = j;
        j += j;
      } else {
        break;
      }
    }
    ra(i) = rra;
  }
}

void mdian1(float* x, int n, float& median) {
  if (n < 1) {
    median = 0.0f;
    return;
  }
  sort(n, x);
  const int n2 = n / 2;
  if (2 * n2 == n) {
    median = 0.5f * (x[n2 - 1] + x[n2]);
  } else {
    median = x[n2];
  }
}

}  // namespace korvendal
