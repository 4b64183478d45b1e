// Fixed-length texts. A name declared with n characters always holds n
// characters, left-aligned and padded with blanks; it is written in full,
// trailing blanks included.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace korvendal {

inline constexpr std::size_t kPathLength = 100;  // file names, paths, directories
inline constexpr std::size_t kComponentNameLength = 15;

// `s` cut or blank-padded to exactly `length` characters.
std::string fixed_text(std::string_view s, std::size_t length);

// `s` without its trailing blanks.
std::string_view trim_right(std::string_view s);

}  // namespace korvendal
