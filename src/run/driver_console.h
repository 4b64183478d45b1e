// The console lines the per-galaxy driver writes before the fit: the
// opening lines once the configuration is read, and the summary of the
// galaxy's settings once its inputs are read. Both are written only when
// i_verbose_main > 0; the caller decides.
#pragma once

#include <ostream>

#include "run/config.h"
#include "run/grid.h"

namespace korvendal {

void write_opening_lines(std::ostream& out, const GridRow& row);

void write_summary_lines(std::ostream& out, const GridHeader& run, const GridRow& row,
                         const Config& config);

}  // namespace korvendal
