// UTF-8 decoding one sequence at a time, the single decoder behind the validity test, the
// lossy conversion and every walk over code points. An ill-formed sequence is taken as its
// maximal subpart (Unicode 3.9, table 3-7), which is how the WHATWG Encoding Standard turns
// bad bytes into U+FFFD.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace stowlet::base {

inline constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;
// U+FFFD in UTF-8.
inline constexpr std::string_view REPLACEMENT_UTF8 = "\xEF\xBF\xBD";

struct Utf8Sequence {
  char32_t code_point;  // REPLACEMENT_CHARACTER when not valid
  std::size_t length;   // bytes taken: the sequence, or its maximal subpart; at least 1
  bool valid;
};

// The sequence at the start of `bytes`, which must not be empty. Overlong forms, surrogates,
// code points above U+10FFFF and truncated sequences are not valid.
[[nodiscard]] Utf8Sequence decode_utf8(std::string_view bytes);

// Appends the UTF-8 form of a code point (at most U+10FFFF; surrogates are written as they
// come, so callers that may meet one replace it first).
void append_utf8(std::string& out, char32_t code_point);

// `bytes` less a UTF-8 sequence that their end cuts short: a lead byte among the last three
// whose sequence is longer than what follows it, with what follows it. Any other bytes are
// kept, valid or not, so that valid UTF-8 cut at any byte and then here ends on a whole
// character.
[[nodiscard]] std::string_view whole_utf8_prefix(std::string_view bytes);

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates, at most U+10FFFF).
[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8 text, every ill-formed sequence replaced by U+FFFD (maximal subparts,
// as the WHATWG Encoding Standard decodes).
[[nodiscard]] std::string lossy_utf8(std::string_view bytes);

// Trims characters with the Unicode White_Space property from valid UTF-8 text.
[[nodiscard]] std::string_view trim_unicode_white_space(std::string_view text);

}  // namespace stowlet::base
