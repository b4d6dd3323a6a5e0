// Header lines the endpoints add to their responses, built once. Each is a complete line;
// Response::add_header splits it at the first colon.
#pragma once

#include <string_view>

namespace stowlet::server {

// Added to every answer of the form endpoints, so that pages of any origin can read them.
inline constexpr std::string_view ALLOW_ANY_ORIGIN = "Access-Control-Allow-Origin: *";
inline constexpr std::string_view CONTENT_TYPE_ATOM = "Content-type: application/atom+xml";
inline constexpr std::string_view CONTENT_TYPE_HTML = "Content-type: text/html; charset=utf-8";
inline constexpr std::string_view CONTENT_TYPE_JSON = "Content-type: application/json";

}  // namespace stowlet::server
