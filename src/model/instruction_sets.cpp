#include "model/instruction_sets.h"

#include <algorithm>

namespace korvendal {

int widest_supported_set() {
  static const int set = [] {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f")) return kAvx512Set;
    if (__builtin_cpu_supports("avx2")) return kAvx2Set;
    return kBaselineSet;
  }();
  return set;
}

int limit_instruction_set(FitState& st, int widest) {
  st.fast_chi2_scratch.widest_instruction_set = std::clamp(widest, kBaselineSet, kAvx512Set);
  return instruction_set_in_use(st);
}

int instruction_set_in_use(const FitState& st) { return std::min(st.fast_chi2_scratch.widest_instruction_set, widest_supported_set()); }

}  // namespace korvendal
