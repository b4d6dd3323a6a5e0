// Rewriting text: replacing every occurrence of a piece, and normalising line ends.
#pragma once

#include <string>
#include <string_view>

namespace stowlet::base {

// Every occurrence of `from` replaced by `to`, left to right; an empty `from` changes nothing.
[[nodiscard]] std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

// CR LF and every lone CR replaced by LF, as the WHATWG HTML standard's input stream
// preprocessing does for page text. XML reads line breaks the same way (XML 1.0 section 2.11
// "End-of-Line Handling"), so a text normalised here reads back from an XML file unchanged.
[[nodiscard]] std::string normalize_newlines(std::string_view text);

}  // namespace stowlet::base
