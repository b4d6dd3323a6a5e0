#include "http/entity_tag.hpp"

#include "base/ascii.hpp"

namespace stowlet::http {
namespace {

// entity-tag = [ "W/" ] DQUOTE *etagc DQUOTE; etagc = %x21 / %x23-7E / obs-text. The opaque
// tag with its quotes, or empty when `tag` is not one.
std::string_view opaque_tag(std::string_view tag) {
  if (tag.starts_with("W/")) tag.remove_prefix(2);
  if (tag.size() < 2 || tag.front() != '"' || tag.back() != '"') return {};
  for (const char c : tag.substr(1, tag.size() - 2)) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte != 0x21 && (byte < 0x23 || byte == 0x7F)) return {};
  }
  return tag;
}

bool is_whitespace(char c) { return c == ' ' || c == '\t'; }

// Whether the list `value` matches `current` (an opaque tag). An entity-tag may hold commas, so
// the list is split by its quotes, not at every comma.
bool list_matches(std::string_view value, std::string_view current) {
  std::size_t at = 0;
  while (at < value.size()) {
    if (value[at] == ',' || is_whitespace(value[at])) {
      ++at;
      continue;
    }
    std::size_t end = at;
    if (value[at] == '*') {
      end = at + 1;
    } else {
      const std::size_t quote = value.compare(at, 2, "W/") == 0 ? at + 2 : at;
      if (quote < value.size() && value[quote] == '"') {
        const auto closing = value.find('"', quote + 1);
        if (closing == std::string_view::npos) return false;
        end = closing + 1;
      } else {
        end = std::min(value.find(',', at), value.size());
      }
    }
    const auto element = value.substr(at, end - at);
    // The element must end where the next one begins; "x" y is no entity-tag.
    std::size_t next = end;
    while (next < value.size() && is_whitespace(value[next])) ++next;
    const bool whole = next == value.size() || value[next] == ',';
    if (whole && (element == "*" || (!opaque_tag(element).empty() && opaque_tag(element) == current))) return true;
    if (!whole) next = std::min(value.find(',', next), value.size());
    at = next;
  }
  return false;
}

}  // namespace

std::optional<bool> if_none_match(const Request& request, std::string_view current) {
  const std::string_view tag = opaque_tag(current);
  std::optional<bool> matched;
  for (const auto& field : request.headers) {
    if (!base::iequals(field.name, "If-None-Match")) continue;
    matched = matched.value_or(false) || list_matches(field.value, tag);
  }
  return matched;
}

}  // namespace stowlet::http
