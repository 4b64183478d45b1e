// A table of one parameter vector per chain, parameter index fastest:
// (Np_max, Nchains_max) floats. Used for chain positions, chain minima and
// the chain statistics of the sampler. Allocated once, reused for every
// galaxy.
#pragma once

#include <algorithm>
#include <vector>

#include "core/limits.h"

namespace korvendal {

template <class T>
class ChainTableOf {
 public:
  ChainTableOf() : v_(static_cast<std::size_t>(Np_max) * Nchains_max, T{}) {}
  T& operator()(int k, int ic) { return v_[k + Np_max * ic]; }
  const T& operator()(int k, int ic) const { return v_[k + Np_max * ic]; }
  // The parameter vector of chain ic (Np_max contiguous values).
  T* chain(int ic) { return v_.data() + Np_max * ic; }
  const T* chain(int ic) const { return v_.data() + Np_max * ic; }
  void fill(T value) { std::fill(v_.begin(), v_.end(), value); }

 private:
  std::vector<T> v_;
};

using ChainTable = ChainTableOf<float>;

}  // namespace korvendal
