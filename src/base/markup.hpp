// The five characters markup escapes (& < > " '), their predefined entities, and escaping
// with them: the one definition behind the HTML pages and the Atom writer.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace stowlet::base {

inline constexpr std::array<std::string_view, 256> MARKUP_ENTITIES = [] {
  std::array<std::string_view, 256> table{};
  table['&'] = "&amp;";
  table['<'] = "&lt;";
  table['>'] = "&gt;";
  table['\''] = "&apos;";
  table['"'] = "&quot;";
  return table;
}();

// The entity for one of the five characters ("&amp;" for '&'); empty for every other byte.
[[nodiscard]] inline std::string_view markup_entity(char c) { return MARKUP_ENTITIES[static_cast<unsigned char>(c)]; }

// The first of the five characters in [at, end), or end.
[[nodiscard]] const char* find_markup_character(const char* at, const char* end);

// Replaces & < > " ' by &amp; &lt; &gt; &quot; &apos;; nothing else changes.
[[nodiscard]] std::string html_escape(std::string_view text);

}  // namespace stowlet::base
