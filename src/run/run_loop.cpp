#include "run/run_loop.h"

#include <memory>

#include "model/fit_state.h"
#include "run/fitspectrum.h"
#include "run/galaxy_fit.h"
#include "run/grid.h"
#include "run/run_state.h"
#include "textio/output_files.h"
#include "textio/record_reader.h"

namespace korvendal {

void run_main(std::istream& grid_input, bool report_unread_rows) {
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
  const auto galaxy = std::make_unique<GalaxyFit>();
  for (int k = 1; k <= header.N_fits; ++k) {
    fitspectrum(*st, *galaxy, grid, k, seed, header);
    seed = next_galaxy_seed(header.idum, seed);
  }
  if (report_unread_rows) warn_rows_left(grid, "the grid", "N_fits", header.N_fits);
}

}  // namespace korvendal
