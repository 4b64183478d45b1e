// The base reader: an arbitrary base file and an arbitrary base spectrum
// file "s1" beside it (a second, well-formed one is "s2"), then the
// resampling of the base onto a small synthesis grid. Inputs whose base file
// names a path with a slash are left out: the reader opens whatever the file
// names, and only files of the scratch directory belong to the test.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include "core/errors.h"
#include "fuzz_support.h"
#include "input/base_library.h"
#include "input/prepared_input.h"
#include "input/spectral_input.h"

using namespace korvendal;

namespace {

std::string regular_spectrum() {
  std::string s = "# a base spectrum\n";
  for (int i = 0; i < 200; ++i) s += std::to_string(3700 + 4 * i) + " " + std::to_string(1.0 + 0.001 * i) + "\n";
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::silence_console();
  fuzz::write_scratch_file("s2", regular_spectrum());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider p(data, size);
  const std::string base = p.ConsumeRandomLengthString(4000);
  if (base.find('/') != std::string::npos) return 0;
  const int flags = p.ConsumeIntegral<std::uint8_t>();
  fuzz::write_scratch_file("base", base);
  fuzz::write_scratch_file("s1", p.ConsumeRemainingBytesAsString());

  InputSettings s;
  s.arq_base = fuzz::scratch_dir() + "base";
  s.dir_base = fuzz::scratch_dir();
  s.i_FastBC03_FLAG = flags & 3;
  s.i_FitPowerLaw = (flags >> 2) & 3;
  s.i_verbose_main = (flags >> 4) & 1;
  FitState& st = fuzz::fit_state();
  try {
    reset_input_tables(st);
    read_base(st, s);
    PreparedInput& in = *st.prepared_input;
    in.Nl_syn = 101;
    for (int i = 0; i < in.Nl_syn; ++i) in.ol_obs[i] = 3900.0f + 4.0f * static_cast<float>(i);
    resample_base(st);
  } catch (const InputError&) {
  } catch (const FatalStop&) {
  }
  return 0;
}
