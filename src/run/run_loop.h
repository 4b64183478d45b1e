// The run: the grid header, its checks, then one galaxy per grid row.
#pragma once

#include <istream>

namespace korvendal {

// Reads the grid from `grid_input` (standard input in the program) and fits
// its galaxies one after the other. Returns at the normal end of the run;
// a fatal check throws FatalStop, an unreadable input InputError. With
// `report_unread_rows` the rest of the grid is read at the end, and rows
// after the N_fits rows are counted in a warning on the console (a grid
// typed at a terminal is not read on: the run would wait for its end).
void run_main(std::istream& grid_input, bool report_unread_rows = true);


}  // namespace korvendal
