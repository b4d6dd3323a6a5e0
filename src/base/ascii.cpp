/*
 * Folds case, compares, trims and counts by fixed ASCII ranges, whatever the locale;
 * ascii_lowercase and iequals both rest on ascii_lower, which leaves non-ASCII bytes unchanged.
 */
#include "base/ascii.hpp"

#include <limits>

namespace stowlet::base {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// The result is a view into the caller's bytes and must not outlive them.
std::string_view trim_ascii(std::string_view text) {
  constexpr std::string_view spaces = " \t\r\n\f\v";
  const auto first = text.find_first_not_of(spaces);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(spaces);
  return text.substr(first, last - first + 1);
}

std::optional<std::size_t> parse_count(std::string_view text) {
  if (text.empty()) return std::nullopt;
  constexpr std::size_t MAX = std::numeric_limits<std::size_t>::max();
  std::size_t value = 0;
  for (const char c : text) {
    if (!is_digit(c)) return std::nullopt;
    const auto digit = static_cast<std::size_t>(c - '0');
    // Tested before multiplying, because value * 10 + digit could wrap. Once value is MAX it stays
    // there, while later characters must still be digits.
    value = value > (MAX - digit) / 10 ? MAX : value * 10 + digit;
  }
  return value;
}

}  // namespace stowlet::base
