// The checks a request head must pass before it is dispatched, beyond what Beast's
// parser enforces: the form of the request line (so that only a well-formed line naming another
// version is answered 505), the framing rules of RFC 9112 section 6 that keep a request from
// being read one way here and another way by a proxy in front, and the Host rule of section 3.2.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "http/message.hpp"

namespace stowlet::http {

// The text of the 505 answer to a request of any other HTTP version.
inline constexpr std::string_view VERSION_NOT_SUPPORTED_TEXT = "This server only supports HTTP versions 1.0 and 1.1";

// What the component answers itself instead of queueing the request; the connection closes.
struct Refusal {
  std::uint16_t status;
  std::string_view text;  // the body, empty for none
  friend bool operator==(const Refusal&, const Refusal&) = default;
};

enum class RequestLine {
  Incomplete,    // no line end yet
  Malformed,     // not method SP target SP HTTP-version CRLF (RFC 9112 section 3)
  OtherVersion,  // well-formed, naming a version other than 1.0 and 1.1
  Supported,     // well-formed, HTTP/1.0 or HTTP/1.1
};

// Classifies the request line at the start of `bytes`. A bare LF ends a line as Malformed.
[[nodiscard]] RequestLine classify_request_line(std::string_view bytes);

// The answer to a complete head that must not be dispatched, or nothing when it may be:
//   505 for a version other than 1.0 or 1.1;
//   400 for a Transfer-Encoding other than a single final "chunked", for Transfer-Encoding
//       together with Content-Length, for Transfer-Encoding in an HTTP/1.0 request, and for an
//       HTTP/1.1 request without exactly one Host;
//   417 for an Expect other than 100-continue.
[[nodiscard]] std::optional<Refusal> check_head(const Request& request);

// Whether the client waits for "100 Continue" before it sends the body (RFC 9110 section
// 10.1.1; an HTTP/1.0 client cannot take an interim response). Only after check_head passed.
[[nodiscard]] bool expects_continue(const Request& request);

}  // namespace stowlet::http
