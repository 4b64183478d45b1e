// Free-format output, laid out as list-directed output usually is: a line
// that begins with a blank; an integer right-aligned in 11 columns; a float
// with 9 significant digits and a double with 17, in fixed-point form with
// four (double: five) trailing blanks when the exponent is from -1 to the
// digit count less one, else in exponent form with one digit before the
// point; every number preceded by a blank, a text preceded by one only when
// it follows a number.
#include "textio/free_format.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "textio/numeric_fields.h"

namespace korvendal {
namespace {

constexpr int kIntegerWidth = 11;

struct RealLayout {
  int digits;          // significant digits
  int width;           // whole field
  int exponent_digits; // of the exponent form
};
constexpr RealLayout kFloatLayout{9, 16, 2};
constexpr RealLayout kDoubleLayout{17, 25, 3};

void append_real(std::string& out, double value, const RealLayout& layout) {
  if (append_non_finite(out, value, layout.width)) return;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*E", layout.digits - 1, value);
  const char* e = buf;
  while (*e != 'E') ++e;
  const int exponent = std::atoi(e + 1);
  const int trailing = layout.exponent_digits + 2;
  if (exponent >= -1 && exponent < layout.digits) {
    append_fixed(out, value, layout.width - trailing, layout.digits - 1 - exponent, 0);
    out.append(trailing, ' ');
    return;
  }
  char field[64];
  const int n = std::snprintf(field, sizeof field, "%.*s%c%0*d", static_cast<int>(e - buf + 1), buf,
                              exponent < 0 ? '-' : '+', layout.exponent_digits, std::abs(exponent));
  out.append(layout.width - n, ' ');
  out.append(field, n);
}

}  // namespace

std::string render_free(std::initializer_list<FormatItem> items) {
  return render_free(items.begin(), items.size());
}

std::string render_free(const FormatItem* items, std::size_t count) {
  if (count == 0) return "\n";
  std::string out = " ";
  bool first = true;
  bool after_number = false;
  for (const FormatItem& item : std::span(items, count)) {
    if (const auto* s = std::get_if<std::string_view>(&item)) {
      if (after_number) out += ' ';
      out += *s;
      after_number = false;
    } else {
      if (!first) out += ' ';
      if (const int* i = std::get_if<int>(&item)) {
        append_integer(out, *i, kIntegerWidth);
      } else if (const float* f = std::get_if<float>(&item)) {
        append_real(out, *f, kFloatLayout);
      } else {
        append_real(out, std::get<double>(item), kDoubleLayout);
      }
      after_number = true;
    }
    first = false;
  }
  out += '\n';
  return out;
}

}  // namespace korvendal
