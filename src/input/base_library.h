// Reading the base library of a galaxy: the base file, every element's
// spectrum, and their resampling onto the synthesis grid.
#pragma once

#include <string>

#include "input/input_settings.h"
#include "model/fit_state.h"

namespace korvendal {

// Reads one spectrum file of leading "#" heading lines followed by rows of
// wavelength and flux into l[0..N-1], f[0..N-1]. At most N_max rows are
// kept; reaching N_max writes a warning.
void readspecwithheader(const std::string& path, int N_max, int& N, float* l, float* f);

// True when a spectrum lies on the 1-Angstrom library grid the first fast
// resampling scheme indexes directly.
bool matches_fast_library_grid(int N, const float* l);

// Reads the base file (arq_base) and the spectrum of every element
// (dir_base + name) into st: N_base, ages, metallicities, YAV flags, the
// spectra in f_obase on their shared input grid, the component names,
// Mstars and a/Fe. Every element must share the first element's grid.
void read_base(FitState& st, const InputSettings& s);

// Resamples every element of f_obase from the input grid onto the synthesis
// grid (st.prepared_input->ol_obs, Nl_syn pixels).
void resample_base(FitState& st);

// Warns when the base does not cover the synthesis grid.
void warn_base_limits(const FitState& st, const InputSettings& s);

// Appends the built-in power-law element when i_FitPowerLaw > 0, then counts
// the elements that take the extra extinction.
void add_power_law(FitState& st, const InputSettings& s);

}  // namespace korvendal
