/*
 * Loads one observed spectrum, from a file or from a caller's arrays, and resamples its flux,
 * error and flag onto the synthesis grid. Both ways in fill the same tables of the prepared input
 * and apply the same checks on length and wavelength order; without an error column they then
 * derive one error for all pixels. The resampling comes after either of them, since it reads those
 * tables, and it also defines the synthesis grid itself. Unusable input is reported on the console
 * and ends in FatalStop, while an unexpected column count or a fit range wider than the data gives
 * just a warning.
 */
#include "input/observed_spectrum.h"

#include <climits>
#include <cmath>
#include <iostream>

#include "core/console.h"
#include "core/errors.h"
#include "input/prepared_input.h"
#include "input/rebin.h"
#include "input/signal_to_noise.h"
#include "input/window_stats.h"
#include "textio/format.h"
#include "textio/free_format.h"
#include "textio/record_reader.h"
#include "textio/text.h"

namespace korvendal {
namespace {

// `count` is the number of columns after the first; the warning names all
// the columns of the line.
void warn_column_count(const InputSettings& s, int count) {
  static constexpr Format kFrame("(67('?'))");
  static constexpr Format kSaid("(a,a,a)");
  static constexpr Format kCounted("(a,i3,a)");
  static constexpr Format kHope("(a)");
  const std::string arq_obs = fixed_text(s.arq_obs, kPathLength);
  // With flags the line must have exactly four columns, so a fifth one warns too; with an error
  // alone, three or more pass. The warning changes nothing in how the rows are read afterwards.
  if (s.IsFlagSpecAvailable == 1) {
    if (count == 3) return;
    write(console(), kFrame);
    write(console(), kSaid, "ATT: You said there are error & flag ", "columns in ", arq_obs);
    write(console(), kCounted, "     but I counted only ", count + 1, " columns!!");
  } else {
    if (count > 1) return;
    write(console(), kFrame);
    write(console(), kSaid, "ATT: You said there is an error ", "column in ", arq_obs);
    write(console(), kCounted, "     but I counted ", count + 1, " columns!!");
  }
  write(console(), kHope, "     Hope you know what you are doing...");
  write(console(), kFrame);
}

// Reads the rows after the optional header line; returns the row count.
int read_rows(PreparedInput& in, const InputSettings& s, const std::string& path) {
  RecordReader r(path);
  if (s.i_SkipObsHeaderLine != 0) r.skip_line();
  int n = 0;
  for (;;) {
    bool got;
    if (s.IsErrSpecAvailable == 1 && s.IsFlagSpecAvailable == 1) {
      got = r.read_row_or_end(in.l_file[n], in.f_file[n], in.err_file[n], in.flag_file[n]);
    } else if (s.IsErrSpecAvailable == 1) {
      got = r.read_row_or_end(in.l_file[n], in.f_file[n], in.err_file[n]);
    } else {
      got = r.read_row_or_end(in.l_file[n], in.f_file[n]);
    }
    if (!got) return n;
    ++n;
    // Tested right after the increment, so the next read cannot store at index Nl_max. A file of
    // exactly Nl_max rows therefore stops as well: the longest accepted spectrum has Nl_max - 1
    // pixels.
    if (n == Nl_max) {
      write_free(console(), " [MAIN] BUG reading input spectrum! N > Nl_max!! ", Nl_max);
      write_free(console(), " [MAIN] obs-file = ", std::string(trim_right(path)));
      throw FatalStop("observed spectrum longer than the tables");
    }
  }
}

// Needs at least one pixel, because it prints the wavelength at n - 1. Both callers make sure of
// two before they come here.
void write_read_lines(const PreparedInput& in, const InputSettings& s) {
  static constexpr Format kFile("(a,a30)");
  static constexpr Format kDir("(a,a)");
  static constexpr Format kRange("(4x,a,2(2x,f6.1,a),i5,a)");
  static constexpr Format kColumn("(4x,a,a)");
  const std::string arq_obs = fixed_text(s.arq_obs, kPathLength);
  const int n = in.Nl_obs_file;
  write(console(), kFile, "**> Read data file: ", arq_obs);
  write(console(), kDir, "    from dir = ", s.dir_obs);
  write(console(), kRange, "Data goes from: ", in.l_file[0], "  --> ", in.l_file[n - 1],
        " Angs with N = ", n, " pixels");
  if (s.IsErrSpecAvailable == 1) {
    write(console(), kColumn, "KORVENDAL has read an ERROR (column 3) from ", arq_obs);
  }
  if (s.IsFlagSpecAvailable == 1) {
    write(console(), kColumn, "KORVENDAL has read an FLAG  (column 4) from ", arq_obs);
  }
}

void check_wavelength_order(const PreparedInput& in, const std::string& path) {
  for (int i = 0; i + 1 < in.Nl_obs_file; ++i) {
    // Equal neighbours are refused as well as falling ones. The number reported is that of the
    // pair's first pixel, counted from 1.
    if (in.l_file[i] >= in.l_file[i + 1]) {
      write_free(console(), " [MAIN] PROBLEM w/spectrum: ",
                 "lambda should be given in increasing order! : ", i + 1, in.l_file[i],
                 in.l_file[i + 1]);
      write_free(console(), " [MAIN] obs-file = ", std::string(trim_right(path)));
      throw FatalStop("observed wavelengths not increasing");
    }
  }
}

// Without an error column every pixel gets the flux scatter of the S/N
// window (of the whole spectrum when the window holds no usable pixel).
void derive_errors(PreparedInput& in, const InputSettings& s, float& llow_SN, float& lupp_SN) {
  const int n = in.Nl_obs_file;
  float* w = in.work.data();
  // The shared work table serves as a mark for each pixel: positive where the flux is positive,
  // negative where it is zero, negative or not a number.
  for (int i = 0; i < n; ++i) w[i] = in.f_file[i] > 0.0f ? 100.0f : -100.0f;
  float ave = 0.0f;
  float sig = 0.0f;
  stats4sn(n, in.l_file.data(), in.f_file.data(), w, llow_SN, lupp_SN, ave, sig);
  // The window limits are references to the caller's variables, so a widened window remains in
  // force after the return. Should the scatter still be 0, every error becomes 0 and the
  // resampling later flags the pixels as bad.
  if (sig <= 0.0f) {
    widen_sn_window(llow_SN, lupp_SN, in.l_file[0], in.l_file[n - 1]);
    stats4sn(n, in.l_file.data(), in.f_file.data(), w, llow_SN, lupp_SN, ave, sig);
  }
  for (int i = 0; i < n; ++i) in.err_file[i] = sig;
  if (s.i_verbose_main > 0) {
    static constexpr Format kOldWay("(a,a,f9.3)");
    write(console(), kOldWay, "**> ATT: Defined error & flag spectra the old way!", " S/N =",
          ave / sig);
  }
}

// Integer part of a float, saturated so that absurd grid settings give a
// large count to report rather than an undefined conversion.
int saturated_int(float x) {
  // A NaN counts as too large, so the test of Nl_syn against Nl_max reports it. The limit is 2.0e9
  // because INT_MAX has no exact float: it rounds up to 2147483648, which no longer fits an int.
  if (std::isnan(x) || x >= 2.0e9f) return INT_MAX;
  if (x <= -2.0e9f) return INT_MIN;
  return static_cast<int>(x);
}

// A fit range wider than the spectrum leaves pixels without data; they are
// left out of the fit, so a user who asked for them should know.
void warn_fit_range_beyond_data(const PreparedInput& in, const InputSettings& s) {
  const float data_low = in.l_file[0];
  const float data_upp = in.l_file[in.Nl_obs_file - 1];
  int n_low = 0;
  int n_upp = 0;
  for (int i = 0; i < in.Nl_syn; ++i) {
    const float l = in.ol_obs[i];
    // Pixels of the cushion are passed over: the user did not ask to fit them, so missing data
    // there deserves no warning.
    if (l < s.l_ini || l > s.l_fin) continue;
    if (l < data_low) ++n_low;
    if (l > data_upp) ++n_upp;
  }
  if (n_low == 0 && n_upp == 0) return;
  static constexpr Format kHead("(a,a)");
  static constexpr Format kRange("(2(a,f8.1),a)");
  static constexpr Format kCount("(a,i5,a,i5,a)");
  write(console(), kHead, " [MAIN] ATT: the fit range reaches beyond the observed spectrum ",
        "(no data there)!");
  write(console(), kRange, "      fit range from ", s.l_ini, " to ", s.l_fin, " Angs");
  write(console(), kRange, "      spectrum  from ", data_low, " to ", data_upp, " Angs");
  write(console(), kCount, "      ", n_low, " pixels below and ", n_upp,
        " above it are left out (weight -3 in the result file)");
}

}  // namespace

// Counts the steps from a blank to a non-blank. A line starting with a blank has one such step
// before its first column, which is taken off again: "3500.0 1.2 0.1" and the same text after a
// blank both give 2. An empty line gives -1, reported as 0 columns. Columns beyond kPathLength
// characters are not seen.
int count_columns_after_first(const std::string& line) {
  const std::string t = fixed_text(line, kPathLength);
  int count = 0;
  for (std::size_t i = 0; i + 1 < kPathLength; ++i) {
    if (t[i] == ' ' && t[i + 1] != ' ') ++count;
  }
  if (t[0] == ' ') --count;
  return count;
}

void read_observed_spectrum(FitState& st, const InputSettings& s, float& llow_SN, float& lupp_SN) {
  PreparedInput& in = *st.prepared_input;
  const std::string path = path_in_dir(s.dir_obs, s.arq_obs);

  std::string second_line;
  {
    // The columns are counted on the second line because the first may be a heading. This reader
    // has its own block, so it is gone before read_rows opens the file again.
    RecordReader r(path);
    r.skip_line();
    r.read_line(second_line, kPathLength);
  }
  if (s.IsErrSpecAvailable == 1) warn_column_count(s, count_columns_after_first(second_line));

  // Columns that are not read must hold 0 and not the values of an earlier spectrum; a flag of 0
  // leaves the pixel in use.
  in.err_file.fill(0.0f);
  in.flag_file.fill(0.0f);
  in.Nl_obs_file = read_rows(in, s, path);
  // Resampling gives every pixel a bin reaching halfway to its neighbours,
  // so a spectrum needs at least two of them.
  if (in.Nl_obs_file < 2) {
    write_free(console(), " [MAIN] PROBLEM w/spectrum: fewer than 2 pixels in ",
               std::string(trim_right(path)), in.Nl_obs_file);
    throw FatalStop("observed spectrum with fewer than 2 pixels");
  }
  if (s.i_verbose_main > 0) write_read_lines(in, s);
  check_wavelength_order(in, path);
  if (s.IsErrSpecAvailable == 0) derive_errors(in, s, llow_SN, lupp_SN);
}

void take_observed_spectrum(FitState& st, const InputSettings& s, int n, const float* l, const float* f,
                            const float* err, const float* flag, float& llow_SN, float& lupp_SN) {
  PreparedInput& in = *st.prepared_input;
  const std::string name(trim_right(s.arq_obs));
  // Refuses the same lengths as read_rows does, and does so before anything is copied into the
  // tables.
  if (n >= Nl_max) {
    write_free(console(), " [MAIN] BUG reading input spectrum! N > Nl_max!! ", Nl_max);
    write_free(console(), " [MAIN] obs-file = ", name);
    throw FatalStop("observed spectrum longer than the tables");
  }
  in.err_file.fill(0.0f);
  in.flag_file.fill(0.0f);
  for (int i = 0; i < n; ++i) {
    in.l_file[i] = l[i];
    in.f_file[i] = f[i];
    // The err array is touched only when an error column is announced, and flag only when both
    // are, so a caller without them need not supply these arrays.
    if (s.IsErrSpecAvailable == 1) in.err_file[i] = err[i];
    if (s.IsErrSpecAvailable == 1 && s.IsFlagSpecAvailable == 1) in.flag_file[i] = flag[i];
  }
  in.Nl_obs_file = n;
  if (n < 2) {
    write_free(console(), " [MAIN] PROBLEM w/spectrum: fewer than 2 pixels in ", name, n);
    throw FatalStop("observed spectrum with fewer than 2 pixels");
  }
  if (s.i_verbose_main > 0) write_read_lines(in, s);
  check_wavelength_order(in, name);
  if (s.IsErrSpecAvailable == 0) derive_errors(in, s, llow_SN, lupp_SN);
}

void resample_observed_spectrum(FitState& st, const InputSettings& s) {
  PreparedInput& in = *st.prepared_input;
  const float dl = s.dl;
  // Written as a negation so that a NaN step is refused too, before anything is divided by it.
  if (!(dl > 0.0f)) {
    write_free(console(), " [MAIN] OOPS! dl must be positive: ", dl);
    throw FatalStop("synthesis step not positive");
  }
  // The cushion is cut to whole steps so that l_ini falls on a grid point. With l_ini = 4000,
  // l_fin = 4100, dl = 2 and dl_cushion = 5, n_cushion is 2 and the grid runs from 3996 to 4104 in
  // 55 pixels, the third of them at 4000.
  const int n_cushion = saturated_int(s.dl_cushion / dl);
  const float cushion = static_cast<float>(n_cushion) * dl;
  in.l_ini_eff = s.l_ini - cushion;
  in.l_fin_eff = s.l_fin + cushion;
  const int Nl_syn = saturated_int((in.l_fin_eff - in.l_ini_eff) / dl + 1.0f);
  if (Nl_syn > Nl_max) {
    write_free(console(), " [MAIN] OOPS! Nl_syn > Nl_max: ", Nl_syn, Nl_max);
    throw FatalStop("synthesis grid larger than the tables");
  }
  // The bins of the resampling need a neighbour on each grid point.
  if (Nl_syn < 2) {
    write_free(console(), " [MAIN] OOPS! Nl_syn < 2: ", Nl_syn, "l_ini = ", s.l_ini,
               "l_fin = ", s.l_fin, "dl = ", dl);
    throw FatalStop("synthesis grid of fewer than 2 pixels");
  }
  in.Nl_syn = Nl_syn;
  // Each wavelength is computed from its index and not by adding dl repeatedly, so rounding errors
  // do not pile up along the grid.
  for (int i = 0; i < Nl_syn; ++i) in.ol_obs[i] = in.l_ini_eff + static_cast<float>(i) * dl;

  const int n = in.Nl_obs_file;
  const float* l = in.l_file.data();
  rebinspec(0, n, l, in.f_file.data(), Nl_syn, in.ol_obs.data(), in.of_obs.data());
  rebinspec(0, n, l, in.err_file.data(), Nl_syn, in.ol_obs.data(), in.oerr_obs.data());
  rebinspec(0, n, l, in.flag_file.data(), Nl_syn, in.ol_obs.data(), in.oflag_obs.data());

  for (int i = 0; i < Nl_syn; ++i) {
    const float li = in.ol_obs[i];
    // The value 99 lies above the limit of 1 at which build_pixel_weights marks a pixel -2. It
    // replaces the resampled flag in the cushion and wherever the resampled error is not positive.
    if (li < s.l_ini || li > s.l_fin || in.oerr_obs[i] <= 0.0f) in.oflag_obs[i] = 99.0f;
  }
  warn_fit_range_beyond_data(in, s);
}

}  // namespace korvendal
