// The configuration reader and its option checks on an arbitrary file.
#include <cstdint>
#include <string_view>

#include "core/errors.h"
#include "fuzz_support.h"
#include "run/config.h"

using namespace korvendal;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::silence_console();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // read_config takes a path, so the input goes through a file, overwritten on each call.
  const std::string path =
      fuzz::write_scratch_file("config", std::string_view(reinterpret_cast<const char*>(data), size));
  // A new Config per input keeps options from carrying over; the fit state below is shared by all
  // inputs.
  Config config;
  try {
    read_config(path, config);
    check_config_options(config);
    store_config_settings(fuzz::fit_state(), config);
  } catch (const InputError&) {
  } catch (const FatalStop&) {
  }
  return 0;
}
