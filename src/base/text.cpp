/*
 * Both functions build a new string in one left-to-right pass and never rescan what they have
 * written.
 */
#include "base/text.hpp"

namespace stowlet::base {

std::string normalize_newlines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out += text[i];
      continue;
    }
    out += '\n';
    // Takes the LF of a CR LF along, so CR LF CR gives two line feeds, not three.
    if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
  }
  return out;
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  // An empty piece would match at 0 forever without consuming text.
  if (from.empty()) return std::string(text);
  std::string result;
  result.reserve(text.size());
  for (;;) {
    const auto at = text.find(from);
    if (at == std::string_view::npos) break;
    result.append(text.substr(0, at)).append(to);
    text.remove_prefix(at + from.size());
  }
  result.append(text);
  return result;
}

}  // namespace stowlet::base
