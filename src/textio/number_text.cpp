#include "textio/number_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

namespace korvendal {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Longest real token worth converting; longer ones are rejected rather than
// copied to the heap.
constexpr std::size_t kMaxRealToken = 400;

// Checks the token against sign, digits, optional point, optional exponent,
// and copies it into `buf` in the form the C++ conversion takes: no leading
// '+', exponent letter 'e'. Returns the copied length, 0 when the token is
// not a real.
std::size_t normalise_real(std::string_view token, char* buf) {
  if (token.empty() || token.size() >= kMaxRealToken) return 0;
  std::size_t i = 0, n = 0;
  if (token[i] == '+' || token[i] == '-') {
    if (token[i] == '-') buf[n++] = '-';
    ++i;
  }
  std::size_t mantissa_digits = 0;
  while (i < token.size() && is_digit(token[i])) buf[n++] = token[i++], ++mantissa_digits;
  if (i < token.size() && token[i] == '.') {
    buf[n++] = token[i++];
    while (i < token.size() && is_digit(token[i])) buf[n++] = token[i++], ++mantissa_digits;
  }
  if (mantissa_digits == 0) return 0;
  if (i < token.size()) {
    const char c = token[i];
    if (c != 'e' && c != 'E' && c != 'd' && c != 'D') return 0;
    buf[n++] = 'e';
    ++i;
    if (i < token.size() && (token[i] == '+' || token[i] == '-')) buf[n++] = token[i++];
    if (i == token.size()) return 0;
    while (i < token.size() && is_digit(token[i])) buf[n++] = token[i++];
    if (i < token.size()) return 0;
  }
  buf[n] = '\0';
  return n;
}

template <class Real>
Real to_real_slow(const char* buf);
template <>
float to_real_slow<float>(const char* buf) { return std::strtof(buf, nullptr); }
template <>
double to_real_slow<double>(const char* buf) { return std::strtod(buf, nullptr); }

template <class Real>
bool parse_real_as(std::string_view token, Real& value) {
  // Most tokens are already in the form the conversion takes: try them as
  // they stand. The first character rules out "inf", "nan" and the like.
  const std::size_t lead = !token.empty() && token[0] == '-' ? 1 : 0;
  if (lead < token.size() && (is_digit(token[lead]) || token[lead] == '.')) {
    Real v{};
    const char* last = token.data() + token.size();
    const auto [end, ec] = std::from_chars(token.data(), last, v, std::chars_format::general);
    if (ec == std::errc() && end == last) {
      value = v;
      return true;
    }
  }
  char buf[kMaxRealToken + 8];
  const std::size_t n = normalise_real(token, buf);
  if (n == 0) return false;
  Real v{};
  const auto [end, ec] = std::from_chars(buf, buf + n, v, std::chars_format::general);
  if (ec == std::errc() && end == buf + n) {
    value = v;
    return true;
  }
  if (ec != std::errc::result_out_of_range) return false;
  // Out of range: an underflow is kept as the denormal or zero the C library
  // rounds it to; an overflow is not a value of the type.
  v = to_real_slow<Real>(buf);
  if (std::isinf(v)) return false;
  value = v;
  return true;
}

}  // namespace

bool parse_integer(std::string_view token, int& value) {
  const bool signed_token = !token.empty() && (token[0] == '+' || token[0] == '-');
  const std::size_t first_digit = signed_token ? 1 : 0;
  if (first_digit >= token.size() || !is_digit(token[first_digit])) return false;
  // The conversion takes a '-' but not a '+'.
  const char* first = token.data() + (token[0] == '+' ? 1 : 0);
  const char* last = token.data() + token.size();
  int v = 0;
  const auto [end, ec] = std::from_chars(first, last, v);
  if (ec != std::errc() || end != last) return false;
  value = v;
  return true;
}

bool parse_real(std::string_view token, float& value) { return parse_real_as(token, value); }
bool parse_real(std::string_view token, double& value) { return parse_real_as(token, value); }

}  // namespace korvendal
