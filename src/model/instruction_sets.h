// Run-time choice of the instruction set of the model's vector kernels (the
// fast chi-square and the broadening). Each kernel is compiled for the
// baseline x86-64 set, for AVX2 and for AVX-512; every lane does the IEEE
// arithmetic the plain loop does, so all three give the same bits, and the
// widest set the processor has is taken. The fit state carries a cap on the
// set (InstructionSetCap, the one cap of both users), which tests lower to
// run the narrower kernels, benchmarks to time them, and a run to check
// that its results do not depend on the set (KORVENDAL_MAX_ISA).
#pragma once

#include <string_view>

namespace korvendal {

struct FitState;

inline constexpr int kBaselineSet = 0;
inline constexpr int kAvx2Set = 1;
inline constexpr int kAvx512Set = 2;

// The widest set a state's kernels may use; the processor may have less.
struct InstructionSetCap {
  int widest = kAvx512Set;
};

// The widest set this processor runs, found once.
int widest_supported_set();

// Caps the sets this state's kernels use at `widest` (clamped to the three
// sets) and returns the set then in use.
int limit_instruction_set(FitState& st, int widest);

// The set this state's kernels use: the widest the processor has, within
// the state's cap.
int instruction_set_in_use(const FitState& st);

// The set named "avx512", "avx2" or "baseline"; -1 for any other name.
int instruction_set_named(std::string_view name);

// The name of a set, as instruction_set_named takes it.
const char* instruction_set_name(int set);

// The one of three kernels (or tables of kernels) compiled for `set`.
template <class Kernels>
Kernels kernels_for(int set, Kernels baseline, Kernels avx2, Kernels avx512) {
  if (set >= kAvx512Set) return avx512;
  if (set == kAvx2Set) return avx2;
  return baseline;
}

}  // namespace korvendal
