// The skip mode of a run: a galaxy whose result file already exists is not
// fitted again, and a galaxy about to be fitted marks its result file at
// once, so that another run over the same grid skips it too.
#pragma once

#include <string>

namespace korvendal {

// Returns true when `result_path` (a 100-character path) names an existing
// file: writes the skip message naming `arq_out` and leaves the file
// untouched. Otherwise creates the file with a one-line placeholder and
// returns false; a placeholder that cannot be created throws InputError
// naming it.
bool output_exists_test(const std::string& result_path, const std::string& arq_out);

}  // namespace korvendal
