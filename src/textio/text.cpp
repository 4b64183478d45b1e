/*
 * Pads or cuts texts to a fixed width and strips the padding.
 */
#include "textio/text.h"

namespace korvendal {

std::string fixed_text(std::string_view s, std::size_t length) {
  std::string out(s.substr(0, length));
  out.resize(length, ' ');
  return out;
}

// Tabs stay; the view borrows the caller's characters.
std::string_view trim_right(std::string_view s) {
  const auto end = s.find_last_not_of(' ');
  return end == std::string_view::npos ? std::string_view{} : s.substr(0, end + 1);
}

}  // namespace korvendal
