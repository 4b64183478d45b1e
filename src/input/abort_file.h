// The abort file of a galaxy that is abandoned before its result: written
// under the row's result-file name (as given, not under the output
// directory), with the reason, the observed spectrum's name and the closing
// line; the console gets the same lines. The run goes on with the next
// galaxy.
#pragma once

#include <string>

namespace korvendal {

// `reason` holds the opening lines, each ended by '\n' (as Format::render
// gives them). A file that cannot be written stops the run (FatalStop).
void abandon_galaxy(const std::string& arq_out, const std::string& arq_obs, const std::string& reason);

}  // namespace korvendal
