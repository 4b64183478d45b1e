#include "model/extinction_law_file.h"

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <fstream>
#include <iostream>

#include "core/console.h"
#include "core/errors.h"
#include "textio/format.h"
#include "textio/record_reader.h"

namespace korvendal {

namespace {

// One interval of the table, interpolated linearly in inverse wavelength.
struct LawInterval {
  float l1, q1, l2, q2;

  bool holds(float lambda) const { return l1 <= lambda && lambda <= l2; }

  // A wavelength of 0 has no inverse: such an interval is left out rather
  // than spread a NaN into the model fluxes of its pixels.
  bool usable() const { return std::isfinite(10000.0f / l2 - 10000.0f / l1); }

  // A repeated wavelength (zero width) is a step: as everywhere in the
  // table, the later record gives the value, instead of 0/0.
  float q_at(float lambda) const {
    const float den = 10000.0f / l2 - 10000.0f / l1;
    if (den == 0.0f) return q2;
    return q1 + (q2 - q1) * (10000.0f / lambda - 10000.0f / l1) / den;
  }
};

[[noreturn]] void stop_missing_file(const std::string& code) {
  static constexpr Format kBadOption("(a,a)");
  static constexpr Format kMissing("(a,a,a)");
  static constexpr Format kAborted("(a)");
  write(console(), kBadOption, "[Calc_red_term] OOPS! Bad red_law_option: ", code);
  write(console(), kMissing, "[Calc_red_term] File ExtinctionLaw.", code, " does not exist either!");
  write(console(), kAborted, "[Calc_red_term] Run aborted!");
  throw FatalStop("extinction law file ExtinctionLaw." + code + " does not exist");
}

[[noreturn]] void stop_too_many_records(const std::string& file_name) {
  static constexpr Format kHere("(a)");
  static constexpr Format kTooMany("(a,a)");
  write(console(), kHere, "[Calc_red_term] OOOPS! Should not be here!");
  write(console(), kTooMany, "[Calc_red_term] ", "Too many points in  your ExtinctionLaw file? Run aborted!");
  throw FatalStop("too many records in " + file_name);
}

// Pixels whose wavelength the interval holds, as [first, last). The fit grid
// increases, so a binary search finds them; any other order is scanned whole.
struct PixelRange {
  int first, last;
};

PixelRange pixels_in(const LawInterval& iv, bool ascending, int N, const float* l) {
  if (!ascending) return {0, N};
  const float* lo = std::lower_bound(l, l + N, iv.l1);
  const float* hi = std::upper_bound(lo, l + N, iv.l2);
  return {static_cast<int>(lo - l), static_cast<int>(hi - l)};
}

std::string number_text(float v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", static_cast<double>(v));
  return buf;
}

// One pass over the table, interval by interval: visit(interval, line of its
// first record, line of its second). Every record is checked as it comes:
// a positive wavelength, larger than the one before. Returns the number of
// records and the lines and wavelengths of the first and last.
struct TableExtent {
  int n_records = 0;
  int first_line = 0;
  int last_line = 0;
  float l_first = 0.0f;
  float l_last = 0.0f;
  int lines = 0;  // lines read in all
};

template <class Visit>
TableExtent scan_table(const std::string& file_name, Visit&& visit) {
  std::ifstream file(file_name);
  RecordReader reader(file, file_name);
  TableExtent t;
  float l_prev = 0.0f;
  float q_prev = 0.0f;
  int line_prev = 0;
  float l_next = 0.0f;
  float q_next = 0.0f;
  while (reader.read_row_or_end(l_next, q_next)) {
    ++t.n_records;
    if (t.n_records > kMaxExtinctionLawRecords) stop_too_many_records(file_name);
    const int line = reader.line_number();
    // A law is a function of wavelength: a wavelength that does not
    // increase would leave the value at it to whichever record comes last,
    // or bracket nothing at all.
    if (!(l_next > 0.0f)) {
      throw InputError(file_name, line, "the wavelength " + number_text(l_next) + " is not positive");
    }
    if (t.n_records >= 2 && !(l_next > l_prev)) {
      throw InputError(file_name, line,
                       "the wavelengths must increase: " + number_text(l_next) + " follows " + number_text(l_prev));
    }
    if (t.n_records == 1) {
      t.first_line = line;
      t.l_first = l_next;
    } else {
      visit(LawInterval{l_prev, q_prev, l_next, q_next}, line_prev, line);
    }
    l_prev = l_next;
    q_prev = q_next;
    line_prev = line;
  }
  t.last_line = line_prev;
  t.l_last = l_prev;
  t.lines = reader.line_number();
  return t;
}

// 10^(red AV) for every AV of the range stays a float.
bool factor_is_finite(float red, const ExtinctionRange& AV) {
  return std::isfinite(std::pow(10.0f, red * AV.low)) && std::isfinite(std::pow(10.0f, red * AV.upp));
}

std::string av_range_text(const ExtinctionRange& AV) {
  return "for AV from " + number_text(AV.low) + " to " + number_text(AV.upp);
}

}  // namespace

void red_term_from_law_file(const std::string& code, float l_norm, int N, const float* l,
                            float* red_term, float& q_norm, const ExtinctionRange& AV) {
  static constexpr Format kTrying("(a,a,a,a)");
  static constexpr Format kDone("(a,a)");
  write(console(), kTrying, "[Calc_red_term] --> Will try reading extinction law ",
        "from file ExtinctionLaw.", code, " ... ");

  const std::string file_name = "ExtinctionLaw." + code;
  if (!std::ifstream(file_name).is_open()) stop_missing_file(code);

  // First pass: the records are checked and q_norm found, so that the
  // second can judge each pixel's factor as it is set.
  q_norm = 0.0f;
  int norm_line = 0;
  const TableExtent t = scan_table(file_name, [&](const LawInterval& iv, int line1, int line2) {
    if (iv.usable() && iv.holds(l_norm)) {
      q_norm = iv.q_at(l_norm);
      norm_line = l_norm - iv.l1 <= iv.l2 - l_norm ? line1 : line2;  // the record nearer l_norm
    }
  });

  // A law needs two points and must reach every wavelength it is asked for:
  // without extrapolation a pixel outside the table would get q = 0, and a
  // table without l_norm would give q_norm = 0, neither of them a law.
  if (t.n_records < 2) {
    throw InputError(file_name, t.last_line,
                     t.lines == 0 ? "the file is empty: an extinction law needs at least two records"
                                  : "an extinction law needs at least two records; the file holds " +
                                        std::to_string(t.n_records));
  }
  float l_lowest = l_norm;
  float l_highest = l_norm;
  for (int i = 0; i < N; ++i) {
    l_lowest = std::min(l_lowest, l[i]);
    l_highest = std::max(l_highest, l[i]);
  }
  auto needed = [&] {
    return "the table must cover l_norm and the fit grid, " + number_text(l_lowest) + " to " +
           number_text(l_highest) + " A";
  };
  if (t.l_first > l_lowest) {
    throw InputError(file_name, t.first_line, "the table begins at " + number_text(t.l_first) + " A: " + needed());
  }
  if (t.l_last < l_highest) {
    throw InputError(file_name, t.last_line, "the table ends at " + number_text(t.l_last) + " A: " + needed());
  }
  // The masses undo the extinction at l_norm with 10^(0.4 AV q_norm).
  if (!factor_is_finite(0.4f * q_norm, AV)) {
    throw InputError(file_name, norm_line,
                     "q_norm = " + number_text(q_norm) + " at l_norm makes 10^(0.4 AV q_norm) overflow a float " +
                         av_range_text(AV));
  }

  // Second pass, one interval at a time: each interval that holds a
  // wavelength overwrites the value an earlier one gave there, so the last
  // holding interval wins without keeping the table. Until the end,
  // red_term holds q at each pixel.
  std::fill(red_term, red_term + N, 0.0f);
  const bool ascending = std::is_sorted(l, l + N);
  scan_table(file_name, [&](const LawInterval& iv, int line1, int line2) {
    if (!iv.usable()) return;
    const PixelRange r = pixels_in(iv, ascending, N, l);
    for (int i = r.first; i < r.last; ++i) {
      if (!iv.holds(l[i])) continue;
      const float q = iv.q_at(l[i]);
      if (l[i] != l_norm && !factor_is_finite(-((q - q_norm) * 0.4f), AV)) {
        throw InputError(file_name, line2,
                         "q = " + number_text(q) + " at " + number_text(l[i]) + " A (between lines " +
                             std::to_string(line1) + " and " + std::to_string(line2) + ") with q_norm = " +
                             number_text(q_norm) + " makes 10^(-0.4 AV (q - q_norm)) overflow a float " +
                             av_range_text(AV));
      }
      red_term[i] = q;
    }
  });

  bool varies = false;
  for (int i = 0; i < N; ++i) {
    red_term[i] = (l[i] == l_norm) ? 0.0f : -((red_term[i] - q_norm) * 0.4f);
    varies = varies || red_term[i] != 0.0f;
  }
  // A law that is the same at every pixel (all zeros, one constant) leaves
  // the model blind to AV: the fit would report an AV the data never saw.
  if (!varies && N > 0) {
    throw InputError(file_name, 0,
                     "q is the same at every wavelength of the fit grid: the law gives AV no effect on the model");
  }
  write(console(), kDone, "[Calc_red_term] --> ", "Ok! Read Extinction Law file!");
}

}  // namespace korvendal
