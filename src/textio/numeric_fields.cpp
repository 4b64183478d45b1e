#include "textio/numeric_fields.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace korvendal {
namespace {

void append_stars(std::string& out, int width) { out.append(static_cast<std::size_t>(width), '*'); }

// Writes sign, integer part, point and fraction right-aligned in the field,
// dropping a lone zero integer part when that is what makes it fit and the
// zero is optional (it is not when a positive scale factor put a digit
// before the point of an exponent form: -0.0 in 1p,e10.4 does not fit).
void append_decimal(std::string& out, int width, bool negative, std::string_view int_part,
                    std::string_view frac_part, std::string_view exponent, bool zero_optional = true) {
  const bool can_drop_zero = zero_optional && int_part == "0" && !frac_part.empty();
  std::size_t length = negative + int_part.size() + 1 + frac_part.size() + exponent.size();
  if (length == static_cast<std::size_t>(width) + 1 && can_drop_zero) {
    int_part = {};
    --length;
  }
  if (length > static_cast<std::size_t>(width)) return append_stars(out, width);
  out.append(width - length, ' ');
  if (negative) out += '-';
  out += int_part;
  out += '.';
  out += frac_part;
  out += exponent;
}

// |value| rounded to `decimals` places, as printed by the C library, which
// rounds the exact binary value correctly. Holds up to 308 integer digits
// and the widest fraction a field can show.
struct FixedText {
  char buf[640];
  std::string_view int_part, frac_part;
};

void print_fixed(FixedText& t, double magnitude, int decimals) {
  const int n = std::snprintf(t.buf, sizeof t.buf, "%.*f", decimals, magnitude);
  const std::string_view s(t.buf, n > 0 ? static_cast<std::size_t>(n) : 0);
  const std::size_t point = s.find('.');
  t.int_part = s.substr(0, point);
  t.frac_part = point == std::string_view::npos ? std::string_view{} : s.substr(point + 1);
}

}  // namespace

bool append_non_finite(std::string& out, double value, int width) {
  if (std::isfinite(value)) return false;
  std::string_view text;
  if (std::isnan(value)) {
    text = "NaN";
  } else if (value > 0) {
    text = width >= 8 ? "Infinity" : "Inf";
  } else {
    text = width >= 9 ? "-Infinity" : "-Inf";
  }
  if (text.size() > static_cast<std::size_t>(width)) {
    append_stars(out, width);
  } else {
    out.append(width - text.size(), ' ');
    out += text;
  }
  return true;
}

void append_integer(std::string& out, int value, int width) {
  char buf[16];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  const std::size_t length = end - buf;
  if (length > static_cast<std::size_t>(width)) return append_stars(out, width);
  out.append(width - length, ' ');
  out.append(buf, length);
}

void append_fixed(std::string& out, double value, int width, int decimals, int scale) {
  if (append_non_finite(out, value, width)) return;
  const bool negative = std::signbit(value);
  const double magnitude = std::fabs(value);
  FixedText t;
  if (scale == 0 || (scale < 0 && decimals + scale < 0)) {
    // A scale that moves the point past every written decimal is applied in
    // binary; no format of the system asks for one.
    print_fixed(t, scale == 0 ? magnitude : magnitude * std::pow(10.0, scale), decimals);
    return append_decimal(out, width, negative, t.int_part, t.frac_part, "");
  }
  // The scale factor moves the decimal point of the exactly rounded digits.
  print_fixed(t, magnitude, decimals + scale);
  std::string digits(t.int_part);
  digits += t.frac_part;
  std::ptrdiff_t int_length = static_cast<std::ptrdiff_t>(t.int_part.size()) + scale;
  if (int_length <= 0) {
    digits.insert(0, static_cast<std::size_t>(1 - int_length), '0');
    int_length = 1;
  }
  std::string_view all(digits);
  std::string_view int_part = all.substr(0, int_length);
  while (int_part.size() > 1 && int_part[0] == '0') int_part.remove_prefix(1);
  append_decimal(out, width, negative, int_part, all.substr(int_length), "");
}

void append_exponent(std::string& out, double value, int width, int decimals, int scale) {
  if (append_non_finite(out, value, width)) return;
  const int significant = scale <= 0 ? decimals + scale : decimals + 1;
  if (significant <= 0 || scale > decimals + 1) return append_stars(out, width);
  const bool negative = std::signbit(value);
  const double magnitude = std::fabs(value);

  char digits[400];
  int exponent = 0;
  if (magnitude == 0.0) {
    std::fill(digits, digits + significant, '0');
  } else {
    // d.ddddE+xx: the significant digits, exactly rounded, and the exponent.
    char buf[420];
    const int n = std::snprintf(buf, sizeof buf, "%.*E", significant - 1, magnitude);
    int i = 0, k = 0;
    for (; i < n && buf[i] != 'E'; ++i) {
      if (buf[i] != '.') digits[k++] = buf[i];
    }
    exponent = std::atoi(buf + i + 1) + 1 - scale;
  }

  char exp_text[8];
  const int abs_exp = std::abs(exponent);
  if (abs_exp > 999) return append_stars(out, width);
  if (abs_exp > 99) {
    std::snprintf(exp_text, sizeof exp_text, "%c%03d", exponent < 0 ? '-' : '+', abs_exp);
  } else {
    std::snprintf(exp_text, sizeof exp_text, "E%c%02d", exponent < 0 ? '-' : '+', abs_exp);
  }

  const std::string_view all(digits, significant);
  if (scale <= 0) {
    std::string frac(static_cast<std::size_t>(-scale), '0');
    frac += all;
    append_decimal(out, width, negative, "0", frac, exp_text);
  } else {
    append_decimal(out, width, negative, all.substr(0, scale), all.substr(scale), exp_text,
                   /*zero_optional=*/false);
  }
}

}  // namespace korvendal
