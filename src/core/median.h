// Sorting and the median of the normalisation window.
#pragma once

namespace korvendal {

// Ascending in-place heapsort of x[0..n-1]. The heapsort is kept (rather
// than std::sort) because the order it leaves equal-comparing values in,
// such as -0 and +0, is part of the reproducible result.
void sort(int n, float* x);

// Sorts x[0..n-1] ascending in place and returns its median: the middle
// value for odd n, the mean of the two middle values for even n.
void mdian1(float* x, int n, float& median);

}  // namespace korvendal
