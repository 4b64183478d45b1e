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

// A base handed over as tables by a caller in the same process instead of
// read from files: N_base elements on one wavelength grid of Nl points, the
// fluxes element by element (f[j * Nl + i]); name[j] is how the caller
// names element j's spectrum (its messages use it).
struct BaseTables {
  int N_base = 0;
  int Nl = 0;
  const float* l = nullptr;
  const float* f = nullptr;
  const float* age = nullptr;
  const float* Z = nullptr;
  const float* Mstars = nullptr;
  const int* YAV_flag = nullptr;
  const float* aFe = nullptr;
  const std::string* component = nullptr;
  const std::string* name = nullptr;
};

// Stores the base of `b` into st as read_base stores what it reads, with
// the same checks and warnings. The stored base of the run is not used.
void take_base(FitState& st, const InputSettings& s, const BaseTables& b);

// Resamples every element of f_obase from the input grid onto the synthesis
// grid (st.prepared_input->ol_obs, Nl_syn pixels).
void resample_base(FitState& st);

// Warns when the base does not cover the synthesis grid.
void warn_base_limits(const FitState& st, const InputSettings& s);

// Appends the built-in power-law element when i_FitPowerLaw > 0, then counts
// the elements that take the extra extinction.
void add_power_law(FitState& st, const InputSettings& s);

}  // namespace korvendal
