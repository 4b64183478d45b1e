// korvendal: fits galaxy spectra with a base of stellar-population spectra.
// The run is driven by the grid read from standard input; no arguments.
#include <unistd.h>

#include <iostream>

#include "core/errors.h"
#include "run/run_loop.h"

int main() {
  std::ios::sync_with_stdio(false);
  try {
    // A grid typed at a terminal is not read past its last row.
    korvendal::run_main(std::cin, isatty(STDIN_FILENO) == 0);
  } catch (const korvendal::FatalStop&) {
    std::cout.flush();
    return korvendal::kExitFatalStop;
  } catch (const korvendal::InputError& e) {
    std::cout.flush();
    std::cerr << "korvendal: " << e.file();
    if (e.line() > 0) std::cerr << ", line " << e.line();
    std::cerr << ": " << e.what() << '\n';
    return korvendal::kExitInputError;
  }
  return 0;
}
