// korvendal: fits galaxy spectra with a base of stellar-population spectra.
// The run is driven by the grid read from standard input; no arguments.
#include <unistd.h>

#include <exception>
#include <iostream>
#include <new>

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
  } catch (const std::bad_alloc&) {
    std::cout.flush();
    std::cerr << "korvendal: out of memory (std::bad_alloc): the run's tables do not fit in the memory allowed\n";
    return korvendal::kExitFatalStop;
  } catch (const std::exception& e) {
    // Anything else is a fault of the program, not of its input: say what
    // failed rather than end without a word.
    std::cout.flush();
    std::cerr << "korvendal: internal error: " << e.what() << '\n';
    return korvendal::kExitFatalStop;
  } catch (...) {
    std::cout.flush();
    std::cerr << "korvendal: internal error: an exception of unknown type\n";
    return korvendal::kExitFatalStop;
  }
  return 0;
}
