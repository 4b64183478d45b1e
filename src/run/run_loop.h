// The run: the grid header, its checks, then one galaxy per grid row.
#pragma once

#include <istream>

namespace korvendal {

// Reads the grid from `grid_input` (standard input in the program) and fits
// its galaxies one after the other. Returns at the normal end of the run;
// a fatal check throws FatalStop, an unreadable input InputError.
void run_main(std::istream& grid_input);

}  // namespace korvendal
