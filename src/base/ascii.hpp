// ASCII-only text helpers: character classes, case folding and comparison ignoring ASCII case,
// and trimming ASCII white space, as the HTTP, URL, date and HTML grammars want them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace stowlet::base {

// 0-9, whatever the locale (std::isdigit depends on it and takes only unsigned char values).
[[nodiscard]] constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }
// A-Z and a-z.
[[nodiscard]] constexpr bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// ASCII whitespace as WHATWG HTML and URL have it: tab, LF, FF, CR and space.
[[nodiscard]] constexpr bool is_html_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// The value of a hexadecimal digit (0-9, a-f, A-F), or -1.
[[nodiscard]] constexpr int hex_digit_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
// One or more ASCII digits as a count; a number past what size_t holds saturates. Nothing for
// an empty text or any other character.
[[nodiscard]] std::optional<std::size_t> parse_count(std::string_view text);

[[nodiscard]] char ascii_lower(char c);
[[nodiscard]] std::string ascii_lowercase(std::string_view text);
// Equality ignoring ASCII case only.
[[nodiscard]] bool iequals(std::string_view a, std::string_view b);

// Trims ASCII white space (space, tab, CR, LF, FF, VT).
[[nodiscard]] std::string_view trim_ascii(std::string_view text);

}  // namespace stowlet::base
