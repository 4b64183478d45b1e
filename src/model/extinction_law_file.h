// An extinction law given as a table of (lambda, q) records in the file
// "ExtinctionLaw.<code>" of the working directory, interpolated linearly in
// inverse wavelength, without extrapolation.
#pragma once

#include <string>

namespace korvendal {

// At most this many records are taken; one more stops the run.
inline constexpr int kMaxExtinctionLawRecords = 99999;

// Reads the table of `code` and fills q_norm = q(l_norm) and red_term(i) =
// -0.4 (q(l_i) - q_norm) for the N wavelengths l (0 where l_i = l_norm).
// A wavelength that no interval of increasing wavelength holds gets q = 0.
// A missing file or too many records stop the run (FatalStop); a record
// that is not two numbers throws InputError.
void red_term_from_law_file(const std::string& code, float l_norm, int N, const float* l,
                            float* red_term, float& q_norm);

}  // namespace korvendal
