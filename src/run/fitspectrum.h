// The per-galaxy driver: one call handles one grid row from its start times
// to its result file.
#pragma once

#include "model/fit_state.h"
#include "run/galaxy_fit.h"
#include "run/grid.h"
#include "textio/record_reader.h"

namespace korvendal {

// How a galaxy ended, short of a stop of the whole run.
enum class GalaxyEnd {
  kDone,     // went through every stage
  kSkipped,  // its result file already existed (skip mode)
  kAborted,  // its normalisation flux was not a normal positive number, no pixel
             // had a positive weight, a weight's square was not a normal
             // float, fewer pixels than free parameters were fitted, the
             // starting chi-square was 0, a fit met a chi-square that is not
             // a finite number, or a result value was not one; the abort
             // file was written
};

// Handles the next grid row, read from `grid`; `row_number` counts the rows
// from 1 for the diagnostics of the row. `idum` is the galaxy's seed:
// kept as g.idum_orig, while the fits advance the copy g.idum. `run` holds
// the header; a galaxy may widen its S/N window for the rest of the run.
// `st` and `g` are the run's single instances, reset here.
GalaxyEnd fitspectrum(FitState& st, GalaxyFit& g, RecordReader& grid, int row_number, int idum,
                      GridHeader& run);

}  // namespace korvendal
