// Formatted output driven by format texts in the edit-descriptor notation
// of the system's documented output: a, aw, iw, fw.d, ew.d, 1p/0p, nx,
// 'text', repeat counts and groups, with format reversion.
//
// A Format is parsed when the program is built, and a write checks its items
// against it at the same time:
//
//   static constexpr Format kLine("(a,i3,a,f5.2)");
//   write(std::cout, kLine, "N = ", n, " x = ", x);
//
// A malformed text, or items that do not match their descriptors, stop the
// build at the declaration or at the write. A Format can also be made while
// the program runs (from a text that outlives it); a malformed text then
// throws std::invalid_argument, and so does rendering items that do not
// match (render and render_into, whose item lists are only known then).
//
// One write is one line, more when format reversion starts new lines. Each
// written line ends with '\n'. Blanks of nx are written only when something
// follows them on the line, and a 1p scale factor also scales f items (every
// format of the system resets it with 0p first).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

namespace korvendal {

// One output item: an integer, a real (float or double, printed at its own
// precision) or a text.
using FormatItem = std::variant<int, float, double, std::string_view>;

// What a descriptor takes: a, i, or f and e.
enum class ItemKind : std::uint8_t { kText, kInt, kReal };

constexpr ItemKind item_kind(const FormatItem& item) {
  switch (item.index()) {
    case 0: return ItemKind::kInt;
    case 3: return ItemKind::kText;
    default: return ItemKind::kReal;
  }
}

// The kind of item a value of type T becomes.
template <class T>
inline constexpr ItemKind item_kind_of = std::is_convertible_v<const T&, std::string_view> ? ItemKind::kText
                                         : std::is_floating_point_v<T>                        ? ItemKind::kReal
                                                                                              : ItemKind::kInt;

class Format {
 public:
  // Limits of a format text and of what it parses into.
  static constexpr int kMaxDescriptors = 48;  // groups count twice
  static constexpr int kMaxDepth = 8;         // nesting of groups
  static constexpr int kMaxWidth = 1000;      // w of a descriptor, n of nx, repeat counts
  static constexpr int kMaxDecimals = 200;    // d of f and e
  static constexpr int kMaxScale = 50;        // |k| of kp
  static constexpr std::size_t kMaxText = 65535;
  // What one pass over the descriptors may write, in characters (an item
  // counts its width, a plain a one, each group bracket one): repeated
  // groups multiply, and a format of nested groups of large counts would
  // otherwise take hours to write or check.
  static constexpr long long kMaxPass = 1000000;

  // The text is kept by reference: it must outlive the Format (a literal
  // does). Throws std::invalid_argument on a malformed format, which in a
  // constexpr Format stops the build.
  constexpr explicit Format(std::string_view text) : text_(text) { parse(); }
  template <class S>
    requires std::is_same_v<S, std::string>
  explicit Format(S&&) = delete;  // a temporary text would not outlive it

  // Items must match their descriptors (a: text, i: int, f and e: float or
  // double); a mismatch, or items left over by a format whose repeated part
  // takes none, throws std::invalid_argument.

  // The lines the format writes for these items, each ended by '\n'.
  std::string render(std::initializer_list<FormatItem> items) const;
  std::string render(const FormatItem* items, std::size_t count) const;
  // As render, into a caller's buffer whose storage is reused: for lines
  // written once per chain step.
  void render_into(std::string& out, const FormatItem* items, std::size_t count) const;

  std::string_view text() const { return text_; }

  // The parsed descriptors.
  struct Descriptor {
    enum Kind : std::uint8_t { kText, kInt, kFixed, kExp, kBlanks, kLiteral, kScale, kGroupOpen, kGroupClose };
    Kind kind = kText;
    char quote = 0;            // of a literal: the quote character of its text
    std::int16_t width = 0;    // w of aw/iw/fw.d/ew.d, n of nx; 0 for a plain "a"
    std::int16_t decimals = 0; // d of fw.d and ew.d; the scale of kp
    std::int16_t repeat = 1;   // repeat count of a group or of an a, i, f or e descriptor
    std::int16_t partner = -1; // index of the matching open/close of a group
    // Of a literal: where its text stands in the format text, between the
    // quotes; a quote inside it is written twice.
    std::uint16_t literal_begin = 0;
    std::uint16_t literal_size = 0;
  };

  // Goes through the descriptors as a write of `count` items does, and tells
  // the visitor each step: literal(d), blanks(n), scale(k), item(d, index),
  // new_line() when format reversion starts a line, end() after the last
  // step; or items_left(), and nothing more, when items remain that no
  // descriptor takes.
  template <class Visitor>
  constexpr void walk(std::size_t count, Visitor& v) const;

  // Whether items of these kinds match the format; on a mismatch, `index`
  // is the item that does not (count when items are left over).
  constexpr bool matches(const ItemKind* kinds, std::size_t count, std::size_t* index = nullptr) const;
  // As matches, with the kind of item k given by kind_of(k).
  template <class KindOf>
  constexpr bool matches_each(const KindOf& kind_of, std::size_t count, std::size_t* index = nullptr) const;

 private:
  constexpr void parse();

  std::string_view text_;
  std::array<Descriptor, kMaxDescriptors> descriptors_{};
  int size_ = 0;
  int reversion_start_ = 0;  // where output continues when items remain

  friend class FormatParser;
};

// The parser of format texts: blanks outside quoted texts carry no meaning
// and letters no case.
class FormatParser {
 public:
  constexpr explicit FormatParser(Format& f) : f_(f), s_(f.text_) {}

  constexpr void parse() {
    if (s_.size() > Format::kMaxText) fail("it is longer than 65535 characters");
    if (peek() != '(') fail("it does not begin with (");
    ++pos_;
    if (parse_list(0) > Format::kMaxPass) fail("one pass over it writes more than 1000000 characters");
    f_.reversion_start_ = last_top_group_;  // text after the closing parenthesis is ignored
  }

 private:
  using Descriptor = Format::Descriptor;

  [[noreturn]] void fail(const char* why) const {
    throw std::invalid_argument("format " + std::string(s_) + ": " + why);
  }
  [[noreturn]] void fail_descriptor(char c) const {
    throw std::invalid_argument("format " + std::string(s_) + ": unknown descriptor " + c);
  }

  static constexpr bool blank(char c) { return c == ' ' || c == '\t'; }
  static constexpr bool digit(char c) { return c >= '0' && c <= '9'; }

  // The next character that is not a blank, in lower case; 0 at the end.
  constexpr char peek() {
    while (pos_ < s_.size() && blank(s_[pos_])) ++pos_;
    if (pos_ >= s_.size()) return 0;
    const char c = s_[pos_];
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }

  constexpr bool at_digit() { return digit(peek()); }

  constexpr int number(int limit) {
    long long n = 0;
    while (at_digit()) {
      n = n * 10 + (s_[pos_++] - '0');
      if (n > limit) {
        fail(limit == Format::kMaxWidth      ? "a number is larger than 1000"
             : limit == Format::kMaxDecimals ? "a number is larger than 200"
                                             : "a number is too large");
      }
    }
    return static_cast<int>(n);
  }

  constexpr int required_number(int limit, const char* missing) {
    if (!at_digit()) fail(missing);
    return number(limit);
  }

  constexpr void push(const Descriptor& d) {
    if (f_.size_ == Format::kMaxDescriptors) fail("more than 48 descriptors");
    f_.descriptors_[f_.size_++] = d;
  }

  // Each returns what its part of one pass writes (see kMaxPass), held
  // at most one above the limit so that products cannot overflow.
  static constexpr long long capped(long long n) { return n > Format::kMaxPass ? Format::kMaxPass + 1 : n; }

  constexpr long long parse_list(int depth) {
    long long written = 0;
    for (;;) {
      const char c = peek();
      if (c == 0) fail("a parenthesis is not closed");
      if (c == ')') {
        ++pos_;
        return written;
      }
      if (c == ',') {
        ++pos_;
        continue;
      }
      written = capped(written + parse_item(depth));
    }
  }

  static constexpr long long written_by(const Descriptor& d) {
    switch (d.kind) {
      case Descriptor::kLiteral: return d.literal_size;
      case Descriptor::kBlanks: return d.width;
      case Descriptor::kScale: return 0;
      default: return static_cast<long long>(d.repeat) * (d.width > 0 ? d.width : 1);
    }
  }

  constexpr long long parse_item(int depth) {
    int sign = 1;
    bool signed_number = false;
    if (peek() == '-' || peek() == '+') {
      sign = peek() == '-' ? -1 : 1;
      signed_number = true;
      ++pos_;
      if (!at_digit()) fail("a sign without a number");
    }
    const bool has_number = at_digit();
    const int n = number(Format::kMaxWidth);
    const char c = peek();
    if (c == 0) fail("it ends inside a descriptor");
    ++pos_;
    if (signed_number && c != 'p') fail("a signed number before a descriptor other than p");
    if (has_number && n == 0 && c != 'p') fail("a zero repeat count");
    const auto repeat = static_cast<std::int16_t>(has_number ? n : 1);

    Descriptor d{};
    switch (c) {
      case '(': {
        if (depth + 1 >= Format::kMaxDepth) fail("groups nested too deep");
        const int open = f_.size_;
        d.kind = Descriptor::kGroupOpen;
        d.repeat = repeat;
        push(d);
        const long long inner = parse_list(depth + 1);
        d.kind = Descriptor::kGroupClose;
        d.partner = static_cast<std::int16_t>(open);
        push(d);
        f_.descriptors_[open].partner = static_cast<std::int16_t>(f_.size_ - 1);
        if (depth == 0) last_top_group_ = open;
        return capped(static_cast<long long>(repeat) * (inner + 2));
      }
      case '\'':
      case '"':
        if (has_number) fail("a repeat count before a quoted text");
        d.kind = Descriptor::kLiteral;
        d.quote = c;
        quoted(d);
        break;
      case 'a':
        d.kind = Descriptor::kText;
        if (at_digit()) {
          d.width = static_cast<std::int16_t>(number(Format::kMaxWidth));
          if (d.width == 0) fail("a zero width");
        }
        d.repeat = repeat;
        break;
      case 'i':
        d.kind = Descriptor::kInt;
        d.width = static_cast<std::int16_t>(required_number(Format::kMaxWidth, "missing the width of i"));
        d.repeat = repeat;
        break;
      case 'f':
      case 'e':
        d.kind = c == 'f' ? Descriptor::kFixed : Descriptor::kExp;
        d.width = static_cast<std::int16_t>(required_number(Format::kMaxWidth, "missing a width"));
        if (peek() != '.') fail("missing the decimals of f or e");
        ++pos_;
        d.decimals = static_cast<std::int16_t>(required_number(Format::kMaxDecimals, "missing the decimals of f or e"));
        d.repeat = repeat;
        break;
      case 'x':
        d.kind = Descriptor::kBlanks;
        d.width = repeat;
        break;
      case 'p':
        if (!has_number) fail("p without a scale factor");
        if (n > Format::kMaxScale) fail("a scale factor out of range");
        d.kind = Descriptor::kScale;
        d.decimals = static_cast<std::int16_t>(sign * n);
        break;
      default:
        fail_descriptor(c);
    }
    if ((d.kind == Descriptor::kInt || d.kind == Descriptor::kFixed || d.kind == Descriptor::kExp) && d.width == 0) {
      fail("a zero width");
    }
    push(d);
    return written_by(d);
  }

  // The text after an opening quote, up to the closing one, as it stands in
  // the format text; the quote written twice (blanks may part the two)
  // stands for itself.
  constexpr void quoted(Descriptor& d) {
    d.literal_begin = static_cast<std::uint16_t>(pos_);
    for (;;) {
      if (pos_ >= s_.size()) fail("a quoted text is not closed");
      const char c = s_[pos_++];
      if (c != d.quote) continue;
      const std::size_t end = pos_ - 1;
      if (peek() == d.quote) {
        ++pos_;
      } else {
        d.literal_size = static_cast<std::uint16_t>(end - d.literal_begin);
        return;
      }
    }
  }

  Format& f_;
  std::string_view s_;
  std::size_t pos_ = 0;
  int last_top_group_ = 0;
};

constexpr void Format::parse() { FormatParser(*this).parse(); }

template <class Visitor>
constexpr void Format::walk(std::size_t count, Visitor& v) const {
  struct Loop {
    int open;
    int left;
  } loops[kMaxDepth]{};
  int depth = 0;
  std::size_t next = 0;
  bool took_item = false;  // in this pass over the descriptors
  for (int pos = 0;;) {
    if (pos == size_) {
      if (next == count) break;
      if (!took_item) {
        v.items_left();
        return;
      }
      v.new_line();
      took_item = false;
      pos = reversion_start_;
      continue;
    }
    const Descriptor& d = descriptors_[pos];
    switch (d.kind) {
      case Descriptor::kGroupOpen:
        loops[depth++] = {pos, d.repeat};
        break;
      case Descriptor::kGroupClose:
        if (--loops[depth - 1].left > 0) {
          pos = loops[depth - 1].open;
        } else {
          --depth;
        }
        break;
      case Descriptor::kLiteral:
        v.literal(d);
        break;
      case Descriptor::kBlanks:
        v.blanks(d.width);
        break;
      case Descriptor::kScale:
        v.scale(d.decimals);
        break;
      case Descriptor::kText:
      case Descriptor::kInt:
      case Descriptor::kFixed:
      case Descriptor::kExp:
        for (int r = 0; r < d.repeat; ++r) {
          if (next == count) {
            v.end();
            return;
          }
          v.item(d, next);
          ++next;
          took_item = true;
        }
        break;
    }
    ++pos;
  }
  v.end();
}

namespace format_detail {

constexpr ItemKind wanted(const Format::Descriptor& d) {
  return d.kind == Format::Descriptor::kText ? ItemKind::kText
         : d.kind == Format::Descriptor::kInt ? ItemKind::kInt
                                              : ItemKind::kReal;
}

template <class KindOf>
struct KindCheck {
  const KindOf& kinds;
  std::size_t count = 0;
  std::size_t mismatch = static_cast<std::size_t>(-1);
  constexpr void literal(const Format::Descriptor&) {}
  constexpr void blanks(int) {}
  constexpr void scale(int) {}
  constexpr void new_line() {}
  constexpr void end() {}
  constexpr void item(const Format::Descriptor& d, std::size_t index) {
    if (mismatch == static_cast<std::size_t>(-1) && kinds(index) != wanted(d)) mismatch = index;
  }
  constexpr void items_left() {
    if (mismatch == static_cast<std::size_t>(-1)) mismatch = count;
  }
};

// Called only when a check fails while the program is built, which stops the
// build at the write whose items do not match the format.
inline void the_items_do_not_match_the_format() {}

}  // namespace format_detail

template <class KindOf>
constexpr bool Format::matches_each(const KindOf& kind_of, std::size_t count, std::size_t* index) const {
  format_detail::KindCheck<KindOf> check{kind_of, count};
  walk(count, check);
  if (index) *index = check.mismatch;
  return check.mismatch == static_cast<std::size_t>(-1);
}

constexpr bool Format::matches(const ItemKind* kinds, std::size_t count, std::size_t* index) const {
  return matches_each([kinds](std::size_t k) { return kinds[k]; }, count, index);
}

// Whether lines of the `lead` items followed by any number, up to
// `max_tail`, of items of kind `tail` match the format: the check, when the
// program is built, of a format written from a list whose length is known
// only when it runs. (The walk of fewer items is the start of the walk of
// more, so checking the longest list checks them all.)
constexpr bool matches_rows(const Format& format, std::initializer_list<ItemKind> lead, ItemKind tail,
                            std::size_t max_tail) {
  const auto kind = [&](std::size_t k) { return k < lead.size() ? lead.begin()[k] : tail; };
  return format.matches_each(kind, lead.size() + max_tail);
}

// A format whose items are checked, when the program is built, to be of the
// kinds K: the parameter of a write, and of any routine that passes a format
// on to one.
template <ItemKind... K>
class CheckedFormat {
 public:
  consteval CheckedFormat(const Format& format) : format_(&format) {
    constexpr ItemKind kinds[] = {K..., ItemKind::kInt};
    if (!format.matches(kinds, sizeof...(K))) format_detail::the_items_do_not_match_the_format();
  }
  const Format& format() const { return *format_; }

 private:
  const Format* format_;
};

// The checked format for items of types T.
template <class... T>
using FormatFor = CheckedFormat<item_kind_of<std::remove_cvref_t<T>>...>;

template <class... T>
void write(std::ostream& out, FormatFor<T...> format, const T&... items) {
  const FormatItem list[] = {FormatItem(items)..., FormatItem(0)};
  out << format.format().render(list, sizeof...(T));
}

// The lines a write would send, as a text.
template <class... T>
std::string render(FormatFor<T...> format, const T&... items) {
  const FormatItem list[] = {FormatItem(items)..., FormatItem(0)};
  return format.format().render(list, sizeof...(T));
}

}  // namespace korvendal
