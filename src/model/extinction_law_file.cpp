#include "model/extinction_law_file.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iostream>

#include "run/errors.h"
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
  static const Format kBadOption("(a,a)");
  static const Format kMissing("(a,a,a)");
  static const Format kAborted("(a)");
  write(std::cout, kBadOption, "[Calc_red_term] OOPS! Bad red_law_option: ", code);
  write(std::cout, kMissing, "[Calc_red_term] File ExtinctionLaw.", code, " does not exist either!");
  write(std::cout, kAborted, "[Calc_red_term] Run aborted!");
  throw FatalStop("extinction law file ExtinctionLaw." + code + " does not exist");
}

[[noreturn]] void stop_too_many_records(const std::string& file_name) {
  static const Format kHere("(a)");
  static const Format kTooMany("(a,a)");
  write(std::cout, kHere, "[Calc_red_term] OOOPS! Should not be here!");
  write(std::cout, kTooMany, "[Calc_red_term] ", "Too many points in  your ExtinctionLaw file? Run aborted!");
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

}  // namespace

void red_term_from_law_file(const std::string& code, float l_norm, int N, const float* l,
                            float* red_term, float& q_norm) {
  static const Format kTrying("(a,a,a,a)");
  static const Format kDone("(a,a)");
  write(std::cout, kTrying, "[Calc_red_term] --> Will try reading extinction law ",
        "from file ExtinctionLaw.", code, " ... ");

  const std::string file_name = "ExtinctionLaw." + code;
  std::ifstream file(file_name);
  if (!file.is_open()) stop_missing_file(code);
  RecordReader reader(file, file_name);

  // The table is consumed one interval at a time: each interval that holds
  // a wavelength overwrites the value an earlier one gave there, so the last
  // holding interval wins without keeping the table. Until the end, red_term
  // holds q at each pixel.
  std::fill(red_term, red_term + N, 0.0f);
  q_norm = 0.0f;
  const bool ascending = std::is_sorted(l, l + N);

  float l_prev = 0.0f;
  float q_prev = 0.0f;
  float l_next = 0.0f;
  float q_next = 0.0f;
  int n_records = 0;
  while (reader.read_row_or_end(l_next, q_next)) {
    ++n_records;
    if (n_records > kMaxExtinctionLawRecords) stop_too_many_records(file_name);
    if (n_records >= 2) {
      const LawInterval iv{l_prev, q_prev, l_next, q_next};
      if (iv.usable()) {
        if (iv.holds(l_norm)) q_norm = iv.q_at(l_norm);
        const PixelRange r = pixels_in(iv, ascending, N, l);
        for (int i = r.first; i < r.last; ++i) {
          if (iv.holds(l[i])) red_term[i] = iv.q_at(l[i]);
        }
      }
    }
    l_prev = l_next;
    q_prev = q_next;
  }

  for (int i = 0; i < N; ++i) {
    red_term[i] = (l[i] == l_norm) ? 0.0f : -((red_term[i] - q_norm) * 0.4f);
  }
  write(std::cout, kDone, "[Calc_red_term] --> ", "Ok! Read Extinction Law file!");
}

}  // namespace korvendal
