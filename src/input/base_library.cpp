/*
 * Fills the base tables of the fit state: a list of elements with one spectrum each, read from
 * files or taken from memory, checked, put on the fit's wavelength grid and optionally joined by a
 * power law. Both sources bound N_base before storing an element, run the same grid and mass
 * checks, and share ol_base as the input grid. Resampling then replaces the fluxes in f_obase by
 * values on ol_obs. The power law comes after that, since its column is computed on ol_obs
 * directly. A failed check throws and leaves the tables partly filled.
 */
#include "input/base_library.h"

#include <algorithm>
#include <cmath>
#include <iostream>

#include "core/console.h"
#include "core/errors.h"
#include "input/prepared_input.h"
#include "input/rebin.h"
#include "input/stored_base.h"
#include "textio/format.h"
#include "textio/free_format.h"
#include "textio/record_reader.h"
#include "textio/text.h"

namespace korvendal {
namespace {

// Runs before any element is stored, so a list that is too long never writes past the tables. With
// Nb_max = 300 a list of 300 passes on its own but is refused when i_FitPowerLaw > 0, where 299 is
// the largest that leaves a free column.
void check_base_size(const InputSettings& s, int N_base) {
  if (N_base > Nb_max) {
    write_free(console(), " [MAIN] OOPS! N_base > Nb_max: ", N_base, Nb_max);
    write_free(console(), " [MAIN] base-file = ", std::string(trim_right(s.arq_base)));
    write_free(console(), " [MAIN] Run aborted!");
    throw FatalStop("base larger than the tables");
  }
  // The built-in power law takes one more column of the tables.
  if (s.i_FitPowerLaw > 0 && N_base > Nb_max - 1) {
    write_free(console(), " [MAIN] OOPS! N_base + built-in power law > Nb_max: ", N_base + 1,
               Nb_max);
    write_free(console(), " [MAIN] base-file = ", std::string(trim_right(s.arq_base)));
    write_free(console(), " [MAIN] Run aborted!");
    throw FatalStop("base with the power law larger than the tables");
  }
  // The base grid bounds the fit range and the mask of every pixel: without
  // an element there is no grid.
  if (N_base < 1) {
    write_free(console(), " [MAIN] OOPS! N_base < 1: ", N_base);
    write_free(console(), " [MAIN] base-file = ", std::string(trim_right(s.arq_base)));
    write_free(console(), " [MAIN] Run aborted!");
    throw FatalStop("no base elements");
  }
}

void warn_row_limit(int N_max) { write_free(console(), " [ReadSpecWithHeader] BUG! N > Nl_max!! ", N_max); }

void warn_not_fast_library_grid(const std::string& path) {
  static constexpr Format kFrame("(80('?'))");
  static constexpr Format kTwo("(a,a)");
  static constexpr Format kOne("(a)");
  write(console(), kFrame);
  write(console(), kTwo, "OOPS! You have specified ",
        "i_FastBC03_FLAG = 1 (in arq_config) but the file: ");
  write(console(), kOne, fixed_text(path, kPathLength));
  write(console(), kTwo, "does NOT match the lambdas of ",
        "BC03/STELIB!! Reverting to i_FastBC03_FLAG = 0!");
  write(console(), kFrame);
}

// Ends a check whose caller has already written the line saying what is wrong; this adds the
// spectrum's path. It always throws, so callers need no return after it.
void stop_on_base_spectrum(const std::string& path, const char* reason) {
  write_free(console(), " [MAIN] base-file = ", fixed_text(path, kPathLength));
  throw FatalStop(reason);
}

// Checks element j's grid (in l_element) and makes the first element's grid
// the shared input grid.
void check_element_grid(PreparedInput& in, int j, int N, const std::string& path) {
  const float* l = in.l_element.data();
  for (int i = 0; i + 1 < N; ++i) {
    // Equal neighbours are refused as well as falling ones. The message counts pixels from 1, so a
    // bad pair l[0], l[1] is reported as pixel 1.
    if (l[i] >= l[i + 1]) {
      write_free(console(), " [MAIN] PROBLEM w/base spectrum: ",
                 "lambda should be given in increasing order! : ", i + 1, l[i], l[i + 1]);
      stop_on_base_spectrum(path, "base wavelengths not increasing");
    }
  }
  // Element 0 defines the grid, so the elements must be checked in order from 0: each later one is
  // compared with what element 0 left in ol_base.
  if (j == 0) {
    in.Nl_base = N;
    std::copy_n(l, N, in.ol_base.begin());
    return;
  }
  // All elements are resampled from one grid; an element on another grid
  // would be resampled from wavelengths that are not its own.
  if (N != in.Nl_base || !std::equal(l, l + N, in.ol_base.begin())) {
    write_free(console(), " [MAIN] PROBLEM w/base spectrum: ",
               "not on the wavelength grid of the first base spectrum! ", in.base_path[0]);
    stop_on_base_spectrum(path, "base spectra on different wavelength grids");
  }
}

// Zero or negative masses only draw a warning while at least one element has a positive mass: {0,
// 0.5} stays as it is, but {0, -1} becomes {1, 1}. This has to run before the power law is added,
// whose Mstars of 0 would otherwise draw the warning too.
void check_mass_fractions(PreparedInput& in, int N_base) {
  for (int j = 0; j < N_base; ++j) {
    if (in.Mstars[j] <= 0.0f) {
      write_free(console(), " [MAIN] ATT: Mstars <= 0!! ",
                 "Fix it or disregard mass fractions on output...", j + 1);
    }
  }
  const bool any_positive =
      std::any_of(in.Mstars.begin(), in.Mstars.begin() + N_base, [](float m) { return m > 0.0f; });
  if (!any_positive) {
    write_free(console(), " [MAIN] ATT: ALL Mstars <= 0!! WILL SET IT TO 1!");
    std::fill_n(in.Mstars.begin(), N_base, 1.0f);
  }
}

}  // namespace

// The heading is counted in a first pass, and finding its end consumes the first data record; the
// file is therefore opened again and exactly that many lines are skipped. On return N is the
// number of rows stored, at most N_max.
void readspecwithheader(const std::string& path, int N_max, int& N, float* l, float* f) {
  int n_heading = 0;
  {
    RecordReader r(path);
    while (n_heading < N_max && r.read_first_char() == '#') ++n_heading;
  }
  RecordReader r(path);
  for (int k = 0; k < n_heading; ++k) r.skip_line();
  N = 0;
  while (N < N_max && r.read_row_or_end(l[N], f[N])) ++N;
  if (N == N_max) warn_row_limit(N_max);
}

// Recognises the grid by its pixel count and a few sample wavelengths, without looking at the
// pixels between them. The count is tested first, which also keeps the largest index, 6900, inside
// the array.
bool matches_fast_library_grid(int N, const float* l) {
  struct Point {
    int index;  // counted from 1
    int wavelength;
  };
  static constexpr Point kGrid[] = {{1, 91},      {1000, 3974}, {2000, 4974},  {3000, 5974},
                                    {4738, 7712}, {6361, 9990}, {6900, 1600000}};
  if (N != 6900) return false;
  for (const Point& p : kGrid) {
    // The cast drops the fraction, so for a listed 3974 a wavelength of 3974.9 matches and 3973.9
    // does not.
    if (static_cast<int>(l[p.index - 1]) != p.wavelength) return false;
  }
  return true;
}

// The base file itself is parsed on every call; only the spectra can come from the store. When
// they do, the loop still fills ages, metallicities, masses and flags but opens no spectrum, and
// the grid is left to restore_base_grid after the loop.
void read_base(FitState& st, const InputSettings& s) {
  PreparedInput& in = *st.prepared_input;
  StoredBase& kept = *st.stored_base;
  const bool stored = begin_base_read(st, s);
  RecordReader r(s.arq_base);
  int N_base = 0;
  r.read_setting("N_base", N_base);
  check_base_size(s, N_base);
  st.base.N_base = N_base;
  // A working copy, because an element on another grid turns it to 0 below while the setting in s
  // stays as requested.
  in.i_FastBC03_FLAG = s.i_FastBC03_FLAG;

  static constexpr std::string_view kValues[] = {"the spectrum file name", "the age", "the metallicity",
                                                 "the component name", "Mstars", "the YAV flag", "a/Fe"};
  for (int j = 0; j < N_base; ++j) {
    std::string name;
    std::string component;
    r.read_record(RecordNames{"base element", j + 1, kValues}, name_text(name, kPathLength),
                  st.age_and_met.age_base[j], st.age_and_met.Z_base[j], text(component, kComponentNameLength),
                  in.Mstars[j], st.yav_stuff.YAV_flag[j], in.aFe_base[j]);
    if (trim_right(name).empty()) {
      throw InputError(r.name(), r.line_number(),
                       "base element " + std::to_string(j + 1) + ": the spectrum file name is empty");
    }
    // A cut path would read another element's spectrum.
    const std::size_t joined = s.dir_base.size() + trim_right(name).size();
    if (joined > kPathLength) {
      throw InputError(r.name(), r.line_number(),
                       "base element " + std::to_string(j + 1) + ": the path joined from dir_base and " +
                           "the spectrum file name has " + std::to_string(joined) + " characters, more than the " +
                           std::to_string(kPathLength) + " a path keeps");
    }
    in.component_base[j] = fixed_text(component, kComponentNameLength);
    const std::string path = path_in_dir(s.dir_base, name);
    in.base_path[j] = path;

    if (stored) {
      // The spectrum as read before: its warnings again, in their place.
      if (kept.row_limit_reached[j] != 0) warn_row_limit(Nl_max);
      // The working copy started again from the requested setting, so the earlier reversal has to
      // be repeated here, where no wavelengths have been read to test.
      if (j == kept.fast_scheme_reverted_at) {
        warn_not_fast_library_grid(path);
        in.i_FastBC03_FLAG = 0;
      }
      continue;
    }
    note_spectrum_file(kept, j, path);
    int N = 0;
    readspecwithheader(path, Nl_max, N, in.l_element.data(), in.f_element.data());
    kept.row_limit_reached[j] = N == Nl_max ? 1 : 0;
    if (N < 2) {
      write_free(console(), " [MAIN] PROBLEM w/base spectrum: fewer than 2 pixels: ", N);
      stop_on_base_spectrum(path, "base spectrum with fewer than 2 pixels");
    }
    // After the first mismatch the flag is 0 and later elements skip the test, so the warning
    // comes at most once per base and fast_scheme_reverted_at holds the first element that failed.
    if (in.i_FastBC03_FLAG == 1 && !matches_fast_library_grid(N, in.l_element.data())) {
      warn_not_fast_library_grid(path);
      in.i_FastBC03_FLAG = 0;
      kept.fast_scheme_reverted_at = j;
    }
    for (int i = 0; i < N; ++i) st.obase.f_obase[base_index(j, i)] = in.f_element[i];
    check_element_grid(in, j, N, path);
  }
  warn_rows_left(r, "the base file " + r.name(), "N_base", N_base);
  if (stored) {
    restore_base_grid(st);
  } else {
    // Reached only when every spectrum was read and passed its checks, since each failure above
    // throws out of the loop.
    end_whole_base_read(st, N_base);
  }

  check_mass_fractions(in, N_base);
  if (s.i_verbose_main > 0) {
    static constexpr Format kRead("(a,a45,a,i3)");
    static constexpr Format kDir("(a,a)");
    write(console(), kRead, "**> Read base files: ", fixed_text(s.arq_base, kPathLength),
          " N_base  = ", N_base);
    write(console(), kDir, "    from dir = ", s.dir_base);
  }
}

void take_base(FitState& st, const InputSettings& s, const BaseTables& b) {
  PreparedInput& in = *st.prepared_input;
  // With in_use false, resample_base resamples the fluxes copied here; left true, it would take
  // the restoring path meant for a stored base.
  st.stored_base->in_use = false;
  st.stored_base->valid = false;
  st.stored_base->read_complete = false;
  check_base_size(s, b.N_base);
  const int N_base = b.N_base;
  st.base.N_base = N_base;
  in.i_FastBC03_FLAG = s.i_FastBC03_FLAG;
  // Reading a file stops at Nl_max rows with a warning, but a longer table in memory is refused
  // outright, before anything is copied into l_element. Nl equal to Nl_max passes.
  if (b.Nl > Nl_max) {
    write_free(console(), " [MAIN] PROBLEM w/base spectrum: more pixels than the tables: ", b.Nl, Nl_max);
    stop_on_base_spectrum(s.arq_base, "base spectrum longer than the tables");
  }
  for (int j = 0; j < N_base; ++j) {
    st.age_and_met.age_base[j] = b.age[j];
    st.age_and_met.Z_base[j] = b.Z[j];
    in.component_base[j] = fixed_text(b.component[j], kComponentNameLength);
    in.Mstars[j] = b.Mstars[j];
    st.yav_stuff.YAV_flag[j] = b.YAV_flag[j];
    in.aFe_base[j] = b.aFe[j];
    in.base_path[j] = b.name[j];
    const int N = b.Nl;
    if (N < 2) {
      write_free(console(), " [MAIN] PROBLEM w/base spectrum: fewer than 2 pixels: ", N);
      stop_on_base_spectrum(b.name[j], "base spectrum with fewer than 2 pixels");
    }
    // check_element_grid takes the wavelengths from l_element, so they must be there before it is
    // called. One array b.l serves all elements.
    std::copy_n(b.l, N, in.l_element.begin());
    if (in.i_FastBC03_FLAG == 1 && !matches_fast_library_grid(N, in.l_element.data())) {
      warn_not_fast_library_grid(b.name[j]);
      in.i_FastBC03_FLAG = 0;
    }
    // The spectra lie one after another in b.f: with N = 2000, element 3 starts at b.f + 6000.
    const float* fj = b.f + static_cast<std::size_t>(j) * N;
    for (int i = 0; i < N; ++i) st.obase.f_obase[base_index(j, i)] = fj[i];
    check_element_grid(in, j, N, b.name[j]);
  }
  check_mass_fractions(in, N_base);
  if (s.i_verbose_main > 0) {
    static constexpr Format kRead("(a,a45,a,i3)");
    static constexpr Format kDir("(a,a)");
    write(console(), kRead, "**> Read base files: ", fixed_text(s.arq_base, kPathLength),
          " N_base  = ", N_base);
    write(console(), kDir, "    from dir = ", s.dir_base);
  }
}

// Afterwards f_obase holds values on ol_obs and no longer matches ol_base, so the checks on the
// input grid must be finished before this call.
void resample_base(FitState& st) {
  if (st.stored_base->in_use) {
    restore_resampled_base(st);
    return;
  }
  PreparedInput& in = *st.prepared_input;
  const int Nl_syn = in.Nl_syn;
  const int Nl_base = in.Nl_base;
  for (int j = 0; j < st.base.N_base; ++j) {
    // The spectrum is copied out first because its result goes back into the same column of
    // f_obase.
    for (int i = 0; i < Nl_base; ++i) in.column_in[i] = st.obase.f_obase[base_index(j, i)];
    rebinspec(in.i_FastBC03_FLAG, Nl_base, in.ol_base.data(), in.column_in.data(), Nl_syn,
              in.ol_obs.data(), in.column_out.data());
    // Past the synthesis grid the column still holds input-grid values.
    for (int i = 0; i < std::max(Nl_syn, Nl_base); ++i) {
      // With Nl_base = 6900 and Nl_syn = 4000, pixels 0 to 3999 take the new values and 4000 to
      // 6899 become 0. When Nl_syn is the larger, there is nothing to clear.
      st.obase.f_obase[base_index(j, i)] = i < Nl_syn ? in.column_out[i] : 0.0f;
    }
  }
  keep_resampled_base(st);
}

// Only writes to the console; no pixel is flagged here. It stays quiet when the base covers
// l_ini_eff to l_fin_eff, end points included, and needs ol_base and Nl_base already set.
void warn_base_limits(const FitState& st, const InputSettings& s) {
  const PreparedInput& in = *st.prepared_input;
  const float l_first = in.ol_base[0];
  const float l_last = in.ol_base[in.Nl_base - 1];
  if (!(l_first > in.l_ini_eff || in.l_fin_eff > l_last)) return;
  static constexpr Format kTwo("(a,a)");
  static constexpr Format kRange("(2(a,f9.1),a)");
  static constexpr Format kCushion("(a,f5.1,a)");
  write(console(), kTwo, "@@@@@@@@@@@@@@@@@@@@@@@@@@@@> BASE ",
        "LIMITS WARNING <@@@@@@@@@@@@@@@@@@@@@@@@@@@@@");
  write(console(), kRange, "@ Your base goes from lambda = ", l_first, " to ", l_last, " Angs ");
  write(console(), kRange, "@ but the fit will run from    ", in.l_ini_eff, " to ", in.l_fin_eff,
        " Angs ");
  write(console(), kCushion, "@ (including a +/-", s.dl_cushion,
        " Angs cushion for the kinematical filter)");
  // The cushion narrows the base's range at both ends: a base from 3000 to 9000 with dl_cushion =
  // 50 is announced as 3050 to 8950.
  write(console(), kRange, "@ KORVENDAL will flag-out lambdas outside the ", l_first + s.dl_cushion,
        " to ", l_last - s.dl_cushion, " Angs range!");
  write(console(), kTwo, "@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@",
        "@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@");
}

void add_power_law(FitState& st, const InputSettings& s) {
  PreparedInput& in = *st.prepared_input;
  // Set even when no power law is asked for, so that the value of an earlier galaxy does not stay
  // in the state.
  st.calcmass.i_FitPowerLaw = s.i_FitPowerLaw;
  if (s.i_FitPowerLaw > 0) {
    // Elements count from 0, so the old N_base is the index of the new column: after 45 elements
    // the power law is element 45 and N_base becomes 46. check_base_size has already made sure
    // that this column exists.
    const int j = st.base.N_base;
    st.base.N_base = j + 1;
    for (int i = 0; i < in.Nl_syn; ++i) {
      // The column is 1 at l_norm whatever the index; with an index of -1, a pixel at twice l_norm
      // gets 0.5.
      st.obase.f_obase[base_index(j, i)] = std::pow(in.ol_obs[i] / s.l_norm, s.alpha_PowerLaw);
    }
    in.component_base[j] = fixed_text("PowerLaw", kComponentNameLength);
    in.base_path[j] = "PowerLaw";
    st.age_and_met.age_base[j] = 0.0f;
    st.age_and_met.Z_base[j] = 0.0f;
    // Only the value 2 gives the power law the YAV flag; other positive values add it without.
    st.yav_stuff.YAV_flag[j] = s.i_FitPowerLaw == 2 ? 1 : 0;
    in.Mstars[j] = 0.0f;
    in.aFe_base[j] = 0.0f;
    if (s.i_verbose_main > 0) {
      static constexpr Format kAdded("(a,f7.4,a,i2)");
      write(console(), kAdded, "    Added Power-Law with index ", s.alpha_PowerLaw,
            " to base, and with YAV = ", st.yav_stuff.YAV_flag[j]);
    }
  }

  // Counted after the power law is added, so that it is included when it carries the flag. Flags
  // of 0, 1 and 1 give N_YAV = 2.
  int N_YAV = 0;
  for (int j = 0; j < st.base.N_base; ++j) {
    if (st.yav_stuff.YAV_flag[j] != 0) ++N_YAV;
  }
  st.yav_stuff.N_YAV_components = N_YAV;
  if (s.i_verbose_main > 0) {
    static constexpr Format kCount("(a,i3,a,f5.2,a,f5.2,a)");
    write(console(), kCount, "    Number of components with different extinction = ", N_YAV,
          "  (", s.YAV_low, " < YAV < ", s.YAV_upp, ")");
  }
}

}  // namespace korvendal
