/*
 * Carries the resampled base spectra from one galaxy to the next, so that unchanged settings and
 * files spare a new read. begin_base_read decides between the two paths. On a miss, the spectrum
 * files are noted, end_whole_base_read takes the grid and keep_resampled_base finally marks the
 * store valid; on a hit, the two restore functions copy grid and columns back into the fit state.
 */
#include "input/stored_base.h"

#include <algorithm>
#include <stdexcept>

#include "core/float_bits.h"
#include "input/prepared_input.h"

namespace korvendal {
namespace {

// Settings compared bit for bit (core/float_bits.h): the synthesis grid is
// built from them.
bool same_settings(const StoredBase& kept, const InputSettings& s) {
  return kept.arq_base == s.arq_base && kept.dir_base == s.dir_base && same_bits(kept.l_ini, s.l_ini) &&
         same_bits(kept.l_fin, s.l_fin) && same_bits(kept.dl, s.dl) && same_bits(kept.dl_cushion, s.dl_cushion) &&
         kept.i_FastBC03_FLAG_configured == s.i_FastBC03_FLAG;
}

// One file that differs or cannot be identified makes the whole store stale, since its columns are
// kept and restored together.
bool files_unchanged(const StoredBase& kept) {
  FileIdentity now;
  if (!file_identity(kept.arq_base, now) || !(now == kept.base_file)) return false;
  for (int j = 0; j < kept.N_base; ++j) {
    if (!file_identity(kept.spectrum_path[j], now) || !(now == kept.spectrum_file[j])) return false;
  }
  return true;
}

// Only ever lowers read_settled, so a single doubtful file keeps the whole read from being stored.
void note_file(StoredBase& kept, const std::string& path, FileIdentity& id) {
  if (!file_identity(path, id) || changed_too_recently(id)) kept.read_settled = false;
}

}  // namespace

bool begin_base_read(FitState& st, const InputSettings& s) {
  StoredBase& kept = *st.stored_base;
  // The file checks come last, so the disk is consulted only for a valid store with matching
  // settings.
  kept.in_use = kept.enabled && kept.valid && same_settings(kept, s) && files_unchanged(kept);
  if (kept.in_use) {
    ++kept.reuses;
    return true;
  }
  ++kept.reads;
  // Cleared before the fields below are overwritten: a read that stops halfway then leaves nothing
  // reusable.
  kept.valid = false;
  kept.read_complete = false;
  kept.read_settled = kept.enabled;
  kept.arq_base = s.arq_base;
  kept.dir_base = s.dir_base;
  kept.l_ini = s.l_ini;
  kept.l_fin = s.l_fin;
  kept.dl = s.dl;
  kept.dl_cushion = s.dl_cushion;
  kept.i_FastBC03_FLAG_configured = s.i_FastBC03_FLAG;
  kept.N_base = 0;
  kept.fast_scheme_reverted_at = -1;
  note_file(kept, s.arq_base, kept.base_file);
  return false;
}

void note_spectrum_file(StoredBase& kept, int j, const std::string& path) {
  kept.spectrum_path[j] = path;
  note_file(kept, path, kept.spectrum_file[j]);
}

void end_whole_base_read(FitState& st, int N_base) {
  StoredBase& kept = *st.stored_base;
  const PreparedInput& in = *st.prepared_input;
  kept.N_base = N_base;
  // The scheme in effect after the read, which may differ from the configured one that
  // same_settings compares.
  kept.i_FastBC03_FLAG = in.i_FastBC03_FLAG;
  kept.Nl_base = in.Nl_base;
  std::copy_n(in.ol_base.begin(), in.Nl_base, kept.ol_base.begin());
  kept.read_complete = true;
}

void restore_base_grid(FitState& st) {
  const StoredBase& kept = *st.stored_base;
  PreparedInput& in = *st.prepared_input;
  in.i_FastBC03_FLAG = kept.i_FastBC03_FLAG;
  in.Nl_base = kept.Nl_base;
  std::copy_n(kept.ol_base.begin(), kept.Nl_base, in.ol_base.begin());
}

void keep_resampled_base(FitState& st) {
  StoredBase& kept = *st.stored_base;
  if (!kept.enabled || !kept.read_complete || !kept.read_settled) return;
  const PreparedInput& in = *st.prepared_input;
  const int n = kept.N_base;
  for (int i = 0; i < in.Nl_syn; ++i) {
    // Rows are packed to n elements instead of the wider rows of f_obase: with n = 45, pixel 2
    // starts at 90.
    std::copy_n(st.obase.f_obase.begin() + base_index(0, i), n, kept.f_resampled.begin() + n * i);
  }
  kept.Nl_syn = in.Nl_syn;
  kept.l_first_syn = in.ol_obs[0];
  kept.l_last_syn = in.ol_obs[in.Nl_syn - 1];
  // Spent here, so another call without a new complete read stores nothing.
  kept.read_complete = false;
  kept.valid = true;
}

void restore_resampled_base(FitState& st) {
  const StoredBase& kept = *st.stored_base;
  const PreparedInput& in = *st.prepared_input;
  // The settings compared before the read fix the synthesis grid; a grid
  // built otherwise would take columns resampled for another.
  if (in.Nl_syn != kept.Nl_syn || !same_bits(in.ol_obs[0], kept.l_first_syn) ||
      !same_bits(in.ol_obs[in.Nl_syn - 1], kept.l_last_syn)) {
    throw std::logic_error("stored base taken for another synthesis grid");
  }
  const int n = kept.N_base;
  for (int i = 0; i < in.Nl_syn; ++i) {
    std::copy_n(kept.f_resampled.begin() + n * i, n, st.obase.f_obase.begin() + base_index(0, i));
  }
  // Past the synthesis grid the resampling leaves zeros where the input grid
  // reached further.
  for (int i = in.Nl_syn; i < kept.Nl_base; ++i) {
    std::fill_n(st.obase.f_obase.begin() + base_index(0, i), n, 0.0f);
  }
}

}  // namespace korvendal
