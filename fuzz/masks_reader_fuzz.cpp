// The masks reader and the pixel weights it leads to, on an arbitrary file.
#include <cstdint>
#include <string_view>

#include "core/errors.h"
#include "fuzz_support.h"
#include "input/masks.h"
#include "input/prepared_input.h"
#include "input/spectral_input.h"

using namespace korvendal;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::silence_console();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::write_scratch_file("masks", std::string_view(reinterpret_cast<const char*>(data), size));
  InputSettings s;
  s.dir_masks = fuzz::scratch_dir();
  s.arq_masks = "masks";
  s.i_verbose_main = 1;
  s.l_ini = 3900.0f;
  s.l_fin = 4300.0f;
  s.dl_cushion = 10.0f;
  FitState& st = fuzz::fit_state();
  try {
    reset_input_tables(st);
    read_masks(st, s);
    PreparedInput& in = *st.prepared_input;
    in.Nl_base = 2;
    in.ol_base[0] = 3800.0f;
    in.ol_base[1] = 4400.0f;
    // The observed spectrum covers the grid (a spectrum has two rows at least).
    in.Nl_obs_file = 2;
    in.l_file[0] = 3800.0f;
    in.l_file[1] = 4400.0f;
    in.Nl_syn = 101;
    for (int i = 0; i < in.Nl_syn; ++i) in.ol_obs[i] = 3900.0f + 4.0f * static_cast<float>(i);
    build_pixel_weights(st, s);
  } catch (const InputError&) {
  } catch (const FatalStop&) {
  }
  return 0;
}
