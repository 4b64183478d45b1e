// One galaxy fitted for a caller in the same process, from tables in memory
// to texts in memory: no file is read or written. The galaxy goes through
// the same checks, preparation, stages and result writer as a grid row of
// the program, so the texts are the ones the program writes for the same
// inputs and seed. Everything the fit changes lives in the `st` and `g` it
// is given (and in the calling thread's random generator, which the fit
// starts afresh from its seed), so fits in different threads, each with its
// own state, do not meet.
#pragma once

#include <string>

#include "input/base_library.h"
#include "model/fit_state.h"
#include "run/config.h"
#include "run/fitspectrum.h"
#include "run/galaxy_fit.h"
#include "run/grid.h"

namespace korvendal {

struct MemoryGalaxy {
  // The run settings a grid header gives (directories and N_fits unused;
  // idum as the header gives it: the galaxy's seed is first_galaxy_seed of
  // it) and the grid row: the names appear in messages and in the header
  // of the result text.
  GridHeader run;
  GridRow row;
  Config config;

  // The observed spectrum: n rows; err and flag null unless the header says
  // the columns exist.
  int n = 0;
  const float* l = nullptr;
  const float* f = nullptr;
  const float* err = nullptr;
  const float* flag = nullptr;

  BaseTables base;

  int N_masks = 0;
  const float* llow_mask = nullptr;
  const float* lupp_mask = nullptr;
  const float* mask_weight = nullptr;
};

// What the fit left: the result file's text (FIT, FXK) or the step file's
// (PDF) with the certificate's, or, for an abandoned galaxy, the lines of its abort file.
struct MemoryFitOutput {
  GalaxyEnd end = GalaxyEnd::kDone;
  std::string result;
  std::string steps;
  std::string certificate;  // the certificate's text (results/certificate.h), as NAME.cert holds it
  std::string abort;
};

// Fits the galaxy. Console lines go to the calling thread's console. A
// failed check throws FatalStop (its lines already on the console) or
// InputError, as for the program; an abandoned galaxy returns kAborted.
MemoryFitOutput fit_in_memory(FitState& st, GalaxyFit& g, const MemoryGalaxy& m);

// Reads the base file `arq_base` and the spectra it names from `dir_base`
// (a folder prefix, ending in '/' or empty) into the tables of `st`, as a
// fit reads them: afterwards st.base.N_base, st.prepared_input's Nl_base,
// ol_base, component_base, base_path, Mstars and aFe_base, st.age_and_met,
// st.yav_stuff.YAV_flag and st.obase.f_obase hold the base as read.
void read_base_tables(FitState& st, const std::string& arq_base, const std::string& dir_base);

// Approximate bytes one fit's state (FitState with all of its blocks, and
// the driver's GalaxyFit) reserves; the pages a fit never touches are never
// given memory by the system.
std::size_t fit_state_bytes();

}  // namespace korvendal
