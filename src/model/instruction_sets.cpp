/*
 * Takes the lower of the cap held in the fit state and the set detected on the processor, and
 * converts sets to and from names.
 */
#include "model/instruction_sets.h"

#include <algorithm>

#include "model/fit_state.h"

namespace korvendal {

int widest_supported_set() {
  static const int set = [] {
    __builtin_cpu_init();
    // Tested widest first: a processor with AVX-512F also has AVX2, so the reverse order would
    // never reach kAvx512Set.
    if (__builtin_cpu_supports("avx512f")) return kAvx512Set;
    if (__builtin_cpu_supports("avx2")) return kAvx2Set;
    return kBaselineSet;
  }();
  return set;
}

int limit_instruction_set(FitState& st, int widest) {
  st.instruction_set_cap.widest = std::clamp(widest, kBaselineSet, kAvx512Set);
  return instruction_set_in_use(st);
}

int instruction_set_in_use(const FitState& st) {
  return std::min(st.instruction_set_cap.widest, widest_supported_set());
}

int instruction_set_named(std::string_view name) {
  if (name == "avx512") return kAvx512Set;
  if (name == "avx2") return kAvx2Set;
  if (name == "baseline") return kBaselineSet;
  // Callers must test for -1 themselves, since limit_instruction_set would clamp it to the
  // baseline.
  return -1;
}

const char* instruction_set_name(int set) {
  if (set >= kAvx512Set) return "avx512";
  if (set == kAvx2Set) return "avx2";
  return "baseline";
}

}  // namespace korvendal
