// Shared by the fuzz targets: a private scratch directory for the files a
// reader must open by name, a console that swallows everything, and the
// one fit state of the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "model/fit_state.h"

namespace korvendal::fuzz {

// The process's scratch directory (created on first use, with a trailing
// slash), and a file in it written with `content`; returns its path.
const std::string& scratch_dir();
std::string write_scratch_file(const std::string& name, std::string_view content);

// Sends std::cout to nowhere for the whole process: the readers' messages
// are not what is being tested, and writing them would slow every run.
void silence_console();

// The fit state, allocated once (it holds the fixed tables).
FitState& fit_state();

}  // namespace korvendal::fuzz
