// Comma-separated header lists (RFC 9110 section 5.6.1), as Connection, TE and
// Transfer-Encoding carry them.
#pragma once

#include <string_view>

#include "base/ascii.hpp"
#include "http/message.hpp"

namespace stowlet::http {

// Calls `each` with every element of the list over every field of that name (ASCII case
// ignored), trimmed, empty elements skipped; returns the number of such fields.
template <typename Each>
int for_each_list_element(const Request& request, std::string_view name, Each each) {
  int fields = 0;
  for (const auto& field : request.headers) {
    if (!base::iequals(field.name, name)) continue;
    ++fields;
    std::string_view rest = field.value;
    while (!rest.empty()) {
      const auto comma = rest.find(',');
      const auto element = base::trim_ascii(rest.substr(0, comma));
      if (!element.empty()) each(element);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return fields;
}

}  // namespace stowlet::http
