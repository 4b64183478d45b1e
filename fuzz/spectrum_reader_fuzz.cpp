// The observed-spectrum reader and the resampling onto the synthesis grid,
// on an arbitrary file; the first byte chooses the columns (error, flag),
// the header-line switch and whether errors are derived.
#include <cstdint>
#include <string_view>

#include "core/errors.h"
#include "fuzz_support.h"
#include "input/observed_spectrum.h"
#include "input/spectral_input.h"

using namespace korvendal;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::silence_console();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  fuzz::write_scratch_file("obs.txt", std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  InputSettings s;
  s.dir_obs = fuzz::scratch_dir();
  s.arq_obs = "obs.txt";
  s.IsErrSpecAvailable = (mode & 1) != 0 ? 1 : 0;
  s.IsFlagSpecAvailable = s.IsErrSpecAvailable == 1 && (mode & 2) != 0 ? 1 : 0;
  s.i_SkipObsHeaderLine = (mode & 4) != 0 ? 1 : 0;
  s.i_verbose_main = (mode & 8) != 0 ? 1 : 0;
  s.l_ini = 3800.0f;
  s.l_fin = 4200.0f;
  s.dl = (mode & 16) != 0 ? 1.0f : 2.5f;
  s.dl_cushion = 20.0f;
  float llow_SN = 3900.0f;
  float lupp_SN = 4000.0f;
  FitState& st = fuzz::fit_state();
  try {
    reset_input_tables(st);
    read_observed_spectrum(st, s, llow_SN, lupp_SN);
    resample_observed_spectrum(st, s);
  } catch (const InputError&) {
  } catch (const FatalStop&) {
  }
  return 0;
}
