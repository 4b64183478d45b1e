// Keeping the base of one galaxy for the next: the decision whether a
// galaxy's base may come from the stored one, and the store's bookkeeping
// around a whole read and resampling, and the store itself. The base library
// reader calls these. The store is made once for the run (see make_run_state)
// and held by the fit state.
//
// The files count as unchanged when the base file and every spectrum file
// have the device, inode, size and content and status times (to the
// nanosecond) they had when they were read. A read in which some file's
// content had changed within a few seconds is not kept: file systems stamp
// times by clock ticks, and a second write within the tick of the first
// could leave the identity as it was.
#pragma once

#include <array>
#include <string>

#include "core/limits.h"
#include "input/input_settings.h"
#include "model/fit_state.h"
#include "textio/file_identity.h"

namespace korvendal {

// The base as the last whole read left it, resampled onto the
// synthesis grid. A galaxy that names the same base file, base folder and
// resampling settings as the read, when none of the files has changed since,
// takes its base from here instead of reading and resampling every spectrum
// again. Unlike the other tables this block lives from galaxy to galaxy; it
// holds only what the files and those settings determine, so a galaxy's fit
// is the same whether its base came from here or from the files.
struct StoredBase {
  bool enabled = true;  // false: every galaxy reads its base (to measure what keeping saves)
  bool valid = false;   // holds a whole read and its resampling
  bool read_complete = false;  // the read in progress went through every element
  bool read_settled = false;   // every file of that read older than a file-system tick
  bool in_use = false;  // the current galaxy's base comes from here

  // What the base was read and resampled from.
  std::string arq_base;
  std::string dir_base;
  float l_ini = 0.0f;
  float l_fin = 0.0f;
  float dl = 0.0f;
  float dl_cushion = 0.0f;
  int i_FastBC03_FLAG_configured = 0;
  FileIdentity base_file;
  int N_base = 0;
  std::array<std::string, Nb_max> spectrum_path{};
  std::array<FileIdentity, Nb_max> spectrum_file{};

  // The warnings reading the spectra wrote, written again in their places
  // when the base comes from here.
  std::array<unsigned char, Nb_max> row_limit_reached{};  // element read up to Nl_max rows
  int fast_scheme_reverted_at = -1;  // element whose grid reverted the first fast scheme, or -1

  // The read and resampled base.
  int i_FastBC03_FLAG = 0;  // the scheme the elements were resampled with
  int Nl_base = 0;
  std::array<float, Nl_max> ol_base{};
  int Nl_syn = 0;
  float l_first_syn = 0.0f;
  float l_last_syn = 0.0f;
  // Element j, pixel i at j + N_base * i. No initializer: pages stay
  // untouched zeros until a base is kept (see make_zeroed).
  std::array<float, Nb_max * Nl_max> f_resampled;

  // Whole reads and reuses so far.
  long long reads = 0;
  long long reuses = 0;
};

// Starts the reading of a galaxy's base. True when the stored base stands for
// the galaxy's base (same base file, base folder and resampling settings, no
// file changed): the reader then takes the element records from the base
// file but no spectrum. Otherwise the store is emptied and the whole read
// begins; the base file is looked at before it is opened.
bool begin_base_read(FitState& st, const InputSettings& s);

// Notes the spectrum file of element j of a whole read, looked at before it
// is read: a change after the look shows at the next galaxy's look.
void note_spectrum_file(StoredBase& kept, int j, const std::string& path);

// Ends a whole read of N_base elements: the input grid and the resampling
// scheme are kept with the files.
void end_whole_base_read(FitState& st, int N_base);

// Ends the reading of a base taken from the store: the input grid and the
// resampling scheme as the whole read left them.
void restore_base_grid(FitState& st);

// After the resampling of a whole read: keeps the resampled base when the
// read may stand for later galaxies.
void keep_resampled_base(FitState& st);

// The resampled base of a galaxy whose base comes from the store, into
// f_obase as the resampling would have left it.
void restore_resampled_base(FitState& st);

}  // namespace korvendal
