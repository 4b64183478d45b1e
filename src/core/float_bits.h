// Floats compared bit for bit: kept tables are reused only for the very
// inputs they were made from (equal values may still differ in the sign of
// zero, and a NaN equals nothing).
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace korvendal {

inline bool same_bits(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }

inline bool same_bits(const float* a, const float* b, int n) {
  return n <= 0 || std::memcmp(a, b, static_cast<std::size_t>(n) * sizeof(float)) == 0;
}

}  // namespace korvendal
