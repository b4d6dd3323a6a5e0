// ASCII-only text helpers: case folding and comparison ignoring ASCII case, and trimming ASCII
// white space, as the HTTP and media-type grammars want them.
#pragma once

#include <string>
#include <string_view>

namespace stowlet::base {

[[nodiscard]] char ascii_lower(char c);
[[nodiscard]] std::string ascii_lowercase(std::string_view text);
// Equality ignoring ASCII case only.
[[nodiscard]] bool iequals(std::string_view a, std::string_view b);

// Trims ASCII white space (space, tab, CR, LF, FF, VT).
[[nodiscard]] std::string_view trim_ascii(std::string_view text);

}  // namespace stowlet::base
