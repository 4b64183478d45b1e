// An extinction law given as a table of (lambda, q) records in the file
// "ExtinctionLaw.<code>" of the working directory, interpolated linearly in
// inverse wavelength, without extrapolation.
#pragma once

#include <string>

namespace korvendal {

// At most this many records are taken; one more stops the run.
inline constexpr int kMaxExtinctionLawRecords = 99999;

// The extinctions AV_base a fit can reach, from the limits of AV (and of
// YAV for the flagged elements). {0, 0}: extinction held at 0.
struct ExtinctionRange {
  float low = 0.0f;
  float upp = 0.0f;
};

// Reads the table of `code` and fills q_norm = q(l_norm) and red_term(i) =
// -0.4 (q(l_i) - q_norm) for the N wavelengths l (0 where l_i = l_norm).
// A missing file or too many records stop the run (FatalStop). A table that
// gives no law throws InputError naming the file and, where one record is
// to blame, its line: a record that is not two numbers, a wavelength that
// is not positive or does not increase, fewer than two records, a table
// that does not reach from the lowest to the highest of l_norm and the
// wavelengths l, a q for which 10^(-0.4 AV (q - q_norm)) at a pixel or
// 10^(0.4 AV q_norm) overflows a float for an AV of `AV`, and a law that is
// the same at every wavelength l (the model would not depend on AV).
void red_term_from_law_file(const std::string& code, float l_norm, int N, const float* l,
                            float* red_term, float& q_norm, const ExtinctionRange& AV);

}  // namespace korvendal
