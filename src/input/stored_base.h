// Keeping the base of one galaxy for the next: the decision whether a
// galaxy's base may come from the stored one, and the store's bookkeeping
// around a whole read and resampling. The base library reader calls these.
//
// The files count as unchanged when the base file and every spectrum file
// have the device, inode, size and content and status times (to the
// nanosecond) they had when they were read. A read in which some file's
// content had changed within a few seconds is not kept: file systems stamp
// times by clock ticks, and a second write within the tick of the first
// could leave the identity as it was.
#pragma once

#include <string>

#include "input/input_settings.h"
#include "model/fit_state.h"

namespace korvendal {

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
