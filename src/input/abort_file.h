// The abort file of a galaxy that is abandoned before its result: written
// under the row's result-file name (as given, not under the output
// directory), with the reason, the observed spectrum's name and the closing
// line; the console gets the same lines. The run goes on with the next
// galaxy.
#pragma once

#include <string>

#include "input/input_settings.h"

namespace korvendal {

// `reason` holds the opening lines, each ended by '\n' (as Format::render
// gives them). A file that cannot be written stops the run (FatalStop).
void abandon_galaxy(const std::string& arq_out, const std::string& arq_obs, const std::string& reason);

// The same for the galaxy of `s`: into its abort file, or, when the caller
// keeps the galaxy's output in memory (s.abort_text set), into that text
// (the lines the file would hold), with the console lines as above.
void abandon_galaxy(const InputSettings& s, const std::string& reason);

}  // namespace korvendal
