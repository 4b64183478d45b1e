// The extinction-law table reader ("ExtinctionLaw.<code>", read from the
// working directory, here the scratch directory) on an arbitrary file, with
// an increasing or a shuffled wavelength grid. The target changes into the
// scratch directory: give the corpus and artifact paths as absolute paths.
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/errors.h"
#include "fuzz_support.h"
#include "model/extinction.h"

using namespace korvendal;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::silence_console();
  if (chdir(fuzz::scratch_dir().c_str()) != 0) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool ascending = (data[0] & 1) != 0;
  fuzz::write_scratch_file("ExtinctionLaw.FZZ", std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  constexpr int N = 64;
  std::array<float, N> l{};
  std::array<float, N> red_term{};
  for (int i = 0; i < N; ++i) l[i] = 3000.0f + 100.0f * static_cast<float>(ascending ? i : (i * 37) % N);
  float q_norm = 0.0f;
  try {
    calc_red_term("FZZ", 5500.0f, 3.1f, N, l.data(), red_term.data(), q_norm);
  } catch (const InputError&) {
  } catch (const FatalStop&) {
  }
  return 0;
}
