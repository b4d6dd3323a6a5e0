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
// The web app's files. Every response here starts as text with a Content-Type header, whose
// value these replace (the name on the wire stays "Content-Type").
inline constexpr std::string_view CONTENT_TYPE_MANIFEST = "Content-type: application/manifest+json";
inline constexpr std::string_view CONTENT_TYPE_PNG = "Content-type: image/png";
inline constexpr std::string_view CONTENT_TYPE_JAVASCRIPT = "Content-type: text/javascript; charset=utf-8";
// The feed's answers: its gzip form, and the word that the form depends on the request's
// Accept-Encoding (RFC 9110 section 12.5.5), on every answer so that caches keep the two apart.
inline constexpr std::string_view CONTENT_ENCODING_GZIP = "Content-Encoding: gzip";
inline constexpr std::string_view VARY_ACCEPT_ENCODING = "Vary: Accept-Encoding";

}  // namespace stowlet::server
