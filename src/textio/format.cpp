#include "textio/format.h"

#include <cctype>
#include <stdexcept>

#include "textio/numeric_fields.h"

namespace korvendal {
namespace {

using Descriptor = Format::Descriptor;

constexpr int kMaxDepth = 8;         // nesting of groups
constexpr int kMaxWidth = 1000;      // w of a descriptor, n of nx, repeat counts
constexpr int kMaxDecimals = 200;    // d of f and e
constexpr int kMaxScale = 50;        // |k| of kp

// Blanks outside quoted texts carry no meaning and letters no case: both are
// removed before parsing.
std::string compact(std::string_view text) {
  std::string out;
  char quote = 0;
  for (const char c : text) {
    if (quote) {
      out += c;
      if (c == quote) quote = 0;  // a doubled quote reopens at once
    } else if (c == '\'' || c == '"') {
      out += c;
      quote = c;
    } else if (c != ' ' && c != '\t') {
      out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
  }
  return out;
}

class Parser {
 public:
  Parser(std::string_view original, std::vector<Descriptor>& out)
      : original_(original), s_(compact(original)), out_(out) {}

  // Parses the list and returns the index where reversion starts.
  int parse() {
    if (s_.empty() || s_[0] != '(') fail("it does not begin with (");
    pos_ = 1;
    parse_list(0);
    return last_top_group_;  // text after the closing parenthesis is ignored
  }

 private:
  [[noreturn]] void fail(const std::string& why) const {
    throw std::invalid_argument("format " + std::string(original_) + ": " + why);
  }

  bool at_digit() const { return pos_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[pos_])); }

  int number(int limit) {
    long long n = 0;
    while (at_digit()) {
      n = n * 10 + (s_[pos_++] - '0');
      if (n > limit) fail("a number is larger than " + std::to_string(limit));
    }
    return static_cast<int>(n);
  }

  int required_number(int limit, const char* what) {
    if (!at_digit()) fail(std::string("missing ") + what);
    return number(limit);
  }

  void parse_list(int depth) {
    for (;;) {
      if (pos_ >= s_.size()) fail("a parenthesis is not closed");
      const char c = s_[pos_];
      if (c == ')') {
        ++pos_;
        return;
      }
      if (c == ',') {
        ++pos_;
        continue;
      }
      parse_item(depth);
    }
  }

  void parse_item(int depth) {
    int sign = 1;
    bool signed_number = false;
    if (s_[pos_] == '-' || s_[pos_] == '+') {
      sign = s_[pos_] == '-' ? -1 : 1;
      signed_number = true;
      ++pos_;
      if (!at_digit()) fail("a sign without a number");
    }
    const bool has_number = at_digit();
    const int n = number(kMaxWidth);
    if (pos_ >= s_.size()) fail("it ends inside a descriptor");
    const char c = s_[pos_++];
    if (signed_number && c != 'p') fail("a signed number before a descriptor other than p");
    if (has_number && n == 0 && c != 'p') fail("a zero repeat count");
    const int repeat = has_number ? n : 1;

    Descriptor d{};
    switch (c) {
      case '(': {
        if (depth + 1 >= kMaxDepth) fail("groups nested too deep");
        const int open = static_cast<int>(out_.size());
        d.kind = Descriptor::kGroupOpen;
        d.repeat = repeat;
        out_.push_back(d);
        parse_list(depth + 1);
        d.kind = Descriptor::kGroupClose;
        d.partner = open;
        out_.push_back(d);
        out_[open].partner = static_cast<int>(out_.size()) - 1;
        if (depth == 0) last_top_group_ = open;
        return;
      }
      case '\'':
      case '"':
        if (has_number) fail("a repeat count before a quoted text");
        d.kind = Descriptor::kLiteral;
        d.literal = quoted(c);
        break;
      case 'a':
        d.kind = Descriptor::kText;
        if (at_digit()) {
          d.width = number(kMaxWidth);
          if (d.width == 0) fail("a zero width");
        }
        d.repeat = repeat;
        break;
      case 'i':
        d.kind = Descriptor::kInt;
        d.width = required_number(kMaxWidth, "the width of i");
        d.repeat = repeat;
        break;
      case 'f':
      case 'e':
        d.kind = c == 'f' ? Descriptor::kFixed : Descriptor::kExp;
        d.width = required_number(kMaxWidth, "a width");
        if (pos_ >= s_.size() || s_[pos_] != '.') fail("missing the decimals of f or e");
        ++pos_;
        d.decimals = required_number(kMaxDecimals, "the decimals of f or e");
        d.repeat = repeat;
        break;
      case 'x':
        d.kind = Descriptor::kBlanks;
        d.width = repeat;
        break;
      case 'p':
        if (!has_number) fail("p without a scale factor");
        if (n > kMaxScale) fail("a scale factor out of range");
        d.kind = Descriptor::kScale;
        d.decimals = sign * n;
        break;
      default:
        fail(std::string("unknown descriptor ") + c);
    }
    if ((d.kind == Descriptor::kInt || d.kind == Descriptor::kFixed || d.kind == Descriptor::kExp) && d.width == 0) {
      fail("a zero width");
    }
    out_.push_back(std::move(d));
  }

  // The text after an opening quote, up to the closing one; the quote
  // written twice stands for itself.
  std::string quoted(char quote) {
    std::string text;
    for (;;) {
      if (pos_ >= s_.size()) fail("a quoted text is not closed");
      const char c = s_[pos_++];
      if (c != quote) {
        text += c;
      } else if (pos_ < s_.size() && s_[pos_] == quote) {
        text += quote;
        ++pos_;
      } else {
        return text;
      }
    }
  }

  std::string_view original_;
  std::string s_;
  std::vector<Descriptor>& out_;
  std::size_t pos_ = 0;
  int last_top_group_ = 0;
};

}  // namespace

Format::Format(std::string_view text) : text_(text) { reversion_start_ = Parser(text, descriptors_).parse(); }

std::string Format::render(std::initializer_list<FormatItem> items) const {
  return render(items.begin(), items.size());
}

std::string Format::render(const FormatItem* items, std::size_t count) const {
  std::string out;
  render_into(out, items, count);
  return out;
}

void Format::render_into(std::string& out, const FormatItem* items, std::size_t count) const {
  out.clear();
  struct Loop {
    int open;
    int left;
  } loops[kMaxDepth];
  int depth = 0;
  int scale = 0;
  std::size_t next = 0;
  // Blanks of nx are written only when something follows them on the line.
  std::size_t pending_blanks = 0;
  bool took_item = false;  // in this pass over the descriptors
  const int size = static_cast<int>(descriptors_.size());

  auto mismatch = [&](const char* wanted) {
    throw std::invalid_argument("format " + text_ + ": item " + std::to_string(next + 1) + " is not " + wanted);
  };
  auto flush_blanks = [&] {
    out.append(pending_blanks, ' ');
    pending_blanks = 0;
  };

  for (int pos = 0;;) {
    if (pos == size) {
      if (next == count) break;
      if (!took_item) throw std::invalid_argument("format " + text_ + ": items left that no descriptor takes");
      out += '\n';
      pending_blanks = 0;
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
        flush_blanks();
        out += d.literal;
        break;
      case Descriptor::kBlanks:
        pending_blanks += d.width;
        break;
      case Descriptor::kScale:
        scale = d.decimals;
        break;
      case Descriptor::kText:
      case Descriptor::kInt:
      case Descriptor::kFixed:
      case Descriptor::kExp:
        for (int r = 0; r < d.repeat; ++r) {
          if (next == count) {
            out += '\n';
            return;
          }
          flush_blanks();
          const FormatItem& item = items[next];
          if (d.kind == Descriptor::kText) {
            const auto* s = std::get_if<std::string_view>(&item);
            if (!s) mismatch("a text");
            if (d.width == 0 || s->size() == static_cast<std::size_t>(d.width)) {
              out += *s;
            } else if (s->size() > static_cast<std::size_t>(d.width)) {
              out += s->substr(0, d.width);
            } else {
              out.append(d.width - s->size(), ' ');
              out += *s;
            }
          } else if (d.kind == Descriptor::kInt) {
            const int* v = std::get_if<int>(&item);
            if (!v) mismatch("an integer");
            append_integer(out, *v, d.width);
          } else {
            double v = 0.0;
            if (const float* f = std::get_if<float>(&item)) {
              v = *f;
            } else if (const double* x = std::get_if<double>(&item)) {
              v = *x;
            } else {
              mismatch("a real");
            }
            if (d.kind == Descriptor::kFixed) {
              append_fixed(out, v, d.width, d.decimals, scale);
            } else {
              append_exponent(out, v, d.width, d.decimals, scale);
            }
          }
          ++next;
          took_item = true;
        }
        break;
    }
    ++pos;
  }
  out += '\n';
}

}  // namespace korvendal
