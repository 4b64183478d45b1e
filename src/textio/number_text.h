// Conversion of one value token of a record into a number, by the reading
// rules of the system's input files: an integer is an optional sign and
// digits; a real may also carry a decimal point and an exponent written with
// E or D. Nothing else is accepted (no blanks, no "inf" or "nan"), so a
// misplaced text is reported instead of turning into a number.
#pragma once

#include <string_view>

namespace korvendal {

// Each returns false, leaving `value` alone, when the token is not a number
// of that type or does not fit it. A real is the correctly rounded value of
// the decimal text at the target's own precision; a real too small for the
// type becomes a denormal or zero.
bool parse_integer(std::string_view token, int& value);
bool parse_real(std::string_view token, float& value);
bool parse_real(std::string_view token, double& value);

}  // namespace korvendal
