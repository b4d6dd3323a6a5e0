// Small text helpers shared by the subsystems: HTML escaping, UTF-8 validity and lossy
// conversion, line-break normalisation, ASCII case folding, token characters and white-space
// trimming.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace stowlet {

// Replaces & < > " ' by &amp; &lt; &gt; &quot; &apos;; nothing else changes.
[[nodiscard]] std::string html_escape(std::string_view text);

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates, at most U+10FFFF).
[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8 text, every ill-formed sequence replaced by U+FFFD (maximal subparts,
// as the WHATWG Encoding Standard decodes).
[[nodiscard]] std::string lossy_utf8(std::string_view bytes);

// CR LF and every lone CR replaced by LF, as the WHATWG HTML standard's input stream
// preprocessing does for page text. XML reads line breaks the same way (XML 1.0 section 2.11
// "End-of-Line Handling"), so a text normalised here reads back from an XML file unchanged.
[[nodiscard]] std::string normalize_newlines(std::string_view text);

// Every occurrence of `from` replaced by `to`, left to right; an empty `from` changes nothing.
[[nodiscard]] std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

[[nodiscard]] char ascii_lower(char c);
[[nodiscard]] std::string ascii_lowercase(std::string_view text);
// Equality ignoring ASCII case only.
[[nodiscard]] bool iequals(std::string_view a, std::string_view b);

// A tchar of RFC 9110 section 5.6.2: the characters of a token (method, header name, media type).
[[nodiscard]] bool is_token_char(char c);

// Appends the digits of `value` in `base` (2 to 36, lower-case letters), without a format string.
void append_number(std::string& out, std::uint64_t value, int base = 10);

// Trims ASCII white space (space, tab, CR, LF, FF, VT).
[[nodiscard]] std::string_view trim_ascii(std::string_view text);
// Trims characters with the Unicode White_Space property from valid UTF-8 text.
[[nodiscard]] std::string_view trim_unicode_white_space(std::string_view text);

}  // namespace stowlet
