#include "run/run_loop.h"

#include <cstdlib>
#include <memory>
#include <string>

#include "core/errors.h"
#include "model/fit_state.h"
#include "model/instruction_sets.h"
#include "run/fitspectrum.h"
#include "run/galaxy_fit.h"
#include "run/grid.h"
#include "run/run_state.h"
#include "textio/output_files.h"
#include "textio/record_reader.h"

namespace korvendal {
namespace {

// The diagnostic cap KORVENDAL_MAX_ISA on the instruction sets of the
// model's kernels: "avx512", "avx2" or "baseline" (unset or empty: no cap).
// Every set gives the same bits, so it never changes a result; it lets the
// equality of whole runs across sets be checked. A set the processor lacks
// caps nothing beyond what it has.
int instruction_set_cap_from_environment() {
  const char* value = std::getenv("KORVENDAL_MAX_ISA");
  if (value == nullptr || *value == '\0') return kAvx512Set;
  const int set = instruction_set_named(value);
  if (set < 0)
    throw InputError("environment variable KORVENDAL_MAX_ISA", 0,
                     "\"" + std::string(value) +
                         "\" is not an instruction set: use avx512, avx2 or baseline, or unset it");
  return set;
}

}  // namespace

void run_main(std::istream& grid_input, bool report_unread_rows) {
  // Read once, before anything of the run.
  const int widest_set = instruction_set_cap_from_environment();
  RecordReader grid(grid_input, "standard input");
  GridHeader header;
  read_grid_header(grid, header);
  int seed = first_galaxy_seed(header.idum);
  check_grid_header(header);

  if (header.N_fits <= 0) {
    if (report_unread_rows) warn_rows_left(grid, "the grid", "N_fits", header.N_fits);
    return;
  }
  // A stop by the batch system or the user takes this run's placeholders
  // and temporary files with it; a file-size limit is a full disk.
  install_stop_handlers();

  // The fit state and the driver's tables are sized once for the whole run.
  const std::unique_ptr<FitState> st = make_run_state();
  limit_instruction_set(*st, widest_set);
  const auto galaxy = std::make_unique<GalaxyFit>();
  for (int k = 1; k <= header.N_fits; ++k) {
    fitspectrum(*st, *galaxy, grid, k, seed, header);
    seed = next_galaxy_seed(header.idum, seed);
  }
  if (report_unread_rows) warn_rows_left(grid, "the grid", "N_fits", header.N_fits);
}

}  // namespace korvendal
