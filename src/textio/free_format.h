// Free-format output: the layout of list-directed output, for lines the
// system writes without a format text.
#pragma once

#include <initializer_list>
#include <ostream>
#include <string>

#include "textio/format.h"

namespace korvendal {

// Free-format output: one line that begins with a blank, text items as they
// stand, numbers in a default layout. With no items, an empty line.
std::string render_free(std::initializer_list<FormatItem> items);
std::string render_free(const FormatItem* items, std::size_t count);

template <class... T>
void write_free(std::ostream& out, const T&... items) {
  out << render_free({FormatItem(items)...});
}

}  // namespace korvendal
