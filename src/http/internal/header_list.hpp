// Comma-separated header lists (RFC 9110 section 5.6.1), as Connection, TE, Transfer-Encoding
// and Accept-Encoding carry them, and the quality values (section 12.4.2) of their elements.
#pragma once

#include <optional>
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

// qvalue = ( "0" [ "." 0*3DIGIT ] ) / ( "1" [ "." 0*3("0") ] ), in thousandths; nothing for
// any other text.
[[nodiscard]] std::optional<int> parse_qvalue(std::string_view text);

// The weight of a list element such as "gzip;q=0.5" (its parameters after the first
// semicolon): the q parameter's value, 1000 without one, 0 when its value is not a qvalue.
[[nodiscard]] int element_quality(std::string_view element);

}  // namespace stowlet::http
