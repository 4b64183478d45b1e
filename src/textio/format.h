// Formatted output driven by format texts in the edit-descriptor notation
// of the system's documented output: a, aw, iw, fw.d, ew.d, 1p/0p, nx,
// 'text', repeat counts and groups, with format reversion.
//
// A Format is parsed once and reused:
//
//   static const Format kLine("(a,i3,a,f5.2)");
//   write(std::cout, kLine, "N = ", n, " x = ", x);
//
// One write is one line, more when format reversion starts new lines. Each
// written line ends with '\n'. Blanks of nx are written only when something
// follows them on the line, and a 1p scale factor also scales f items (every
// format of the system resets it with 0p first).
#pragma once

#include <initializer_list>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace korvendal {

// One output item: an integer, a real (float or double, printed at its own
// precision) or a text.
using FormatItem = std::variant<int, float, double, std::string_view>;

class Format {
 public:
  explicit Format(std::string_view text);  // throws std::invalid_argument on a malformed format

  // Items must match their descriptors (a: text, i: int, f and e: float or
  // double); a mismatch, or items left over by a format whose repeated part
  // takes none, throws std::invalid_argument.

  // The lines the format writes for these items, each ended by '\n'.
  std::string render(std::initializer_list<FormatItem> items) const;
  std::string render(const FormatItem* items, std::size_t count) const;
  // As render, into a caller's buffer whose storage is reused: for lines
  // written once per chain step.
  void render_into(std::string& out, const FormatItem* items, std::size_t count) const;

  // The parsed descriptors; the representation belongs to format.cpp.
  struct Descriptor {
    enum Kind { kText, kInt, kFixed, kExp, kBlanks, kLiteral, kScale, kGroupOpen, kGroupClose } kind;
    int width = 0;      // w of aw/iw/fw.d/ew.d, n of nx; 0 for a plain "a"
    int decimals = 0;   // d of fw.d and ew.d; the scale of kp
    int repeat = 1;     // repeat count of a group or of an a, i, f or e descriptor
    int partner = -1;   // index of the matching open/close of a group
    std::string literal;
  };

 private:
  std::string text_;  // as given, for diagnostics
  std::vector<Descriptor> descriptors_;
  int reversion_start_ = 0;  // where output continues when items remain
};

template <class... T>
void write(std::ostream& out, const Format& format, const T&... items) {
  const FormatItem list[] = {FormatItem(items)..., FormatItem(0)};
  out << format.render(list, sizeof...(T));
}

// Free-format output: one line that begins with a blank, text items as they
// stand, numbers in a default layout. With no items, an empty line.
std::string render_free(std::initializer_list<FormatItem> items);
std::string render_free(const FormatItem* items, std::size_t count);

template <class... T>
void write_free(std::ostream& out, const T&... items) {
  out << render_free({FormatItem(items)...});
}

}  // namespace korvendal
