// A media type as RFC 9110 section 8.3.1 defines it, parsed from a Content-Type field value.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace stowlet::server {

// Type and subtype as written, parameter values unquoted (quoted-pair escapes resolved).
struct MediaType {
  struct Parameter {
    std::string name;
    std::string value;
  };
  std::string type;
  std::string subtype;
  std::vector<Parameter> parameters;
};

// Parses a Content-Type field value; nullopt when it is not a media type.
[[nodiscard]] std::optional<MediaType> parse_media_type(std::string_view text);

}  // namespace stowlet::server
