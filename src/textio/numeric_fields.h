// Numbers edited into fixed-width fields for formatted output. Each routine
// appends exactly `width` characters to `out`: the number right-aligned, or
// `width` asterisks when it does not fit. Reals are rounded to nearest from
// their exact binary value (ties to even), so a float and the double holding
// the same value give the same text.
#pragma once

#include <string>

namespace korvendal {

// iw
void append_integer(std::string& out, int value, int width);

// fw.d; with a scale factor k in force the value is written times 10^k.
// The zero before the decimal point is left out only when the field would
// otherwise be one column too narrow.
void append_fixed(std::string& out, double value, int width, int decimals, int scale);

// ew.d; scale factor 0 writes 0.ddd, 1 writes d.ddd (k > 0: k digits before
// the point, d-k+1 after; k < 0: -k zeros after the point, then d+k digits).
// The exponent is E+dd, or +ddd without the letter beyond 99.
void append_exponent(std::string& out, double value, int width, int decimals, int scale);

// "Inf", "Infinity" or "NaN" in the field, when `value` is not finite.
bool append_non_finite(std::string& out, double value, int width);

}  // namespace korvendal
