// Index sort: the order in which to read an array to see its values
// increasing. The reduced-base selection walks the elements in this order,
// and among equal values it depends on exactly which index comes first, so
// the partitioning below is fixed: quicksort with median-of-three, straight
// insertion for short partitions and an explicit stack of 50 entries.
#pragma once

namespace korvendal {

// order[0..N-1] = the indices of arr[0..N-1] by increasing value.
void indexx(int N, const float* arr, int* order);

}  // namespace korvendal
