/*
 * Turns a list of items into text by letting Format::walk drive a visitor that appends to one
 * string. The walk decides the order of steps, the repeats and the new lines, while the visitor
 * keeps only the scale factor and the blanks still owed. Each render uses a fresh visitor, so
 * neither carries over to the next one. An item of the wrong kind throws midway, leaving in the
 * buffer what was written before it.
 */
#include "textio/format.h"

#include <cctype>
#include <stdexcept>

#include "textio/numeric_fields.h"

namespace korvendal {
namespace {

using Descriptor = Format::Descriptor;

// Writes the items as the descriptors say.
class Renderer {
 public:
  Renderer(std::string& out, std::string_view text, const FormatItem* items) : out_(out), text_(text), items_(items) {}

  // The inner search needs no bounds check, because the parser accepts a quote inside a literal
  // only when a second one follows: 'it''s' gives it's.
  void literal(const Descriptor& d) {
    flush_blanks();
    const std::string_view s = text_.substr(d.literal_begin, d.literal_size);
    for (std::size_t k = 0; k < s.size(); ++k) {
      out_ += s[k];
      if (s[k] != d.quote) continue;
      // A quote written twice: skip to the second one.
      ++k;
      while (s[k] != d.quote) ++k;
    }
  }
  void blanks(int n) { pending_blanks_ += static_cast<std::size_t>(n); }
  void scale(int k) { scale_ = k; }
  void new_line() {
    out_ += '\n';
    // Blanks still owed here would end the finished line, so they are dropped; the scale factor
    // stays in force.
    pending_blanks_ = 0;
  }
  void end() { out_ += '\n'; }
  [[noreturn]] void items_left() const {
    throw std::invalid_argument("format " + std::string(text_) + ": items left that no descriptor takes");
  }

  void item(const Descriptor& d, std::size_t index) {
    flush_blanks();
    const FormatItem& item = items_[index];
    if (d.kind == Descriptor::kText) {
      const auto* s = std::get_if<std::string_view>(&item);
      if (!s) mismatch(index, "a text");
      if (d.width == 0 || s->size() == static_cast<std::size_t>(d.width)) {
        out_ += *s;
      } else if (s->size() > static_cast<std::size_t>(d.width)) {
        // Too long a text keeps its left end: abcde under a3 gives abc.
        out_ += s->substr(0, d.width);
      } else {
        // A short text is right-aligned: ab under a5 gets three blanks before it.
        out_.append(d.width - s->size(), ' ');
        out_ += *s;
      }
    } else if (d.kind == Descriptor::kInt) {
      const int* v = std::get_if<int>(&item);
      if (!v) mismatch(index, "an integer");
      append_integer(out_, *v, d.width);
    } else {
      double v = 0.0;
      if (const float* f = std::get_if<float>(&item)) {
        v = *f;
      } else if (const double* x = std::get_if<double>(&item)) {
        v = *x;
      } else {
        mismatch(index, "a real");
      }
      if (d.kind == Descriptor::kFixed) {
        append_fixed(out_, v, d.width, d.decimals, scale_);
      } else {
        append_exponent(out_, v, d.width, d.decimals, scale_);
      }
    }
  }

 private:
  [[noreturn]] void mismatch(std::size_t index, const char* wanted) const {
    throw std::invalid_argument("format " + std::string(text_) + ": item " + std::to_string(index + 1) + " is not " +
                                wanted);
  }
  void flush_blanks() {
    out_.append(pending_blanks_, ' ');
    pending_blanks_ = 0;
  }

  std::string& out_;
  std::string_view text_;
  const FormatItem* items_;
  int scale_ = 0;
  // Blanks of nx are written only when something follows them on the line.
  std::size_t pending_blanks_ = 0;
};

}  // namespace

std::string Format::render(std::initializer_list<FormatItem> items) const {
  return render(items.begin(), items.size());
}

std::string Format::render(const FormatItem* items, std::size_t count) const {
  std::string out;
  render_into(out, items, count);
  return out;
}

void Format::render_into(std::string& out, const FormatItem* items, std::size_t count) const {
  // Clearing comes first, so no text item may view this buffer.
  out.clear();
  Renderer renderer(out, text_, items);
  walk(count, renderer);
}

}  // namespace korvendal
