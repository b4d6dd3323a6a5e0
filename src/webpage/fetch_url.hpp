// The one reading of an "http://" or "https://" URL that the page fetch uses: the parts as
// written (for the request line, the Host header and redirect resolution) and where the
// request goes (host, port, TLS or not).
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace stowlet::webpage {

inline constexpr std::uint16_t HTTP_PORT = 80;
inline constexpr std::uint16_t HTTPS_PORT = 443;

inline constexpr std::string_view NO_HOST = "the url has no host";
inline constexpr std::string_view INVALID_PORT = "the url's port is not a valid port number";
inline constexpr std::string_view INVALID_IPV6_HOST = "the url's host is not a valid IPv6 address";

// Views into the URL text, its fragment left out.
struct UrlParts {
  std::string_view scheme;     // before "://"; empty when there is no "://"
  std::string_view authority;  // after "://" up to the first "/" or "?", user information included
  std::string_view path;       // possibly empty
  std::string_view query;      // with its "?", possibly empty
};

// The URL text without its fragment ("#" and what follows): what goes on the wire.
[[nodiscard]] std::string_view without_fragment(std::string_view url);

[[nodiscard]] UrlParts split_url(std::string_view url);

// Where one request goes and what its head names.
struct RequestTarget {
  bool tls = false;          // "https"
  std::string host;          // for the name lookup, SNI and the certificate check: no brackets
  bool host_is_ip = false;   // an IPv4 or (bracketed) IPv6 literal
  std::uint16_t port = 0;    // the URL's, else HTTP_PORT or HTTPS_PORT
  std::string host_field;    // the Host value: the authority without user information, with
                             // ":port" only when the URL names one
  std::string target;        // path and query as written, "/" for an empty path
};

// For a URL that begins with "http://" or "https://". Fails with NO_HOST, INVALID_PORT or
// INVALID_IPV6_HOST.
[[nodiscard]] std::expected<RequestTarget, std::string> request_target(std::string_view url);

}  // namespace stowlet::webpage
