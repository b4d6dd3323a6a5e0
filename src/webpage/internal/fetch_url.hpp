// The reading of the URLs the page fetch requests, on Boost.URL: where a request goes (host,
// port, TLS or not) and what its head names, each taken from the URL as written. uri_text and
// written_text carry a URL as written to Boost.URL and back, for the redirect resolution too.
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

// What the host of a URL is, and so what the server's certificate must name.
enum class HostKind : std::uint8_t { Name, IpAddress };

// The URL text without its fragment ("#" and what follows): what goes on the wire.
[[nodiscard]] std::string_view without_fragment(std::string_view url);

// `written`, an "http://" or "https://" URL or a reference of path and query only, both without
// a fragment, as a text that Boost.URL parses: "%" and every byte that RFC 3986 does not allow
// where it stands are percent-encoded. Only the port and an IP literal in brackets are left as
// they are, for the parser to judge.
[[nodiscard]] std::string uri_text(std::string_view written);

// The inverse of uri_text for a text made of its results (a part of one, or a reference
// resolved from two): every percent-encoding in it is one of uri_text's.
[[nodiscard]] std::string written_text(std::string_view uri);

// Where one request goes and what its head names.
struct RequestTarget {
  bool tls = false;                     // "https"
  std::string host;                     // for the name lookup, SNI and the certificate check: no brackets
  HostKind host_kind = HostKind::Name;  // IpAddress for an IPv4 or (bracketed) IPv6 literal
  std::uint16_t port = 0;               // the URL's, else HTTP_PORT or HTTPS_PORT
  std::string host_field;               // the Host value: the authority without user information, with
                                        // ":port" only when the URL names one
  std::string target;                   // path and query as written, "/" for an empty path
};

// For a URL that begins with "http://" or "https://"; its fragment is ignored. Fails with
// NO_HOST, INVALID_PORT or INVALID_IPV6_HOST.
[[nodiscard]] std::expected<RequestTarget, std::string> request_target(std::string_view url);

}  // namespace stowlet::webpage
