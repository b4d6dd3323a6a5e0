// The wire form of a response head: the status line in the request's version, the component's
// "Server" and "Date" headers, the handler's headers in order, and the framing header chosen by
// the rules of RFC 9112 section 6 for the request's version and TE header.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "http/message.hpp"

namespace stowlet::http {

// The product token of the "Server" header.
inline constexpr std::string_view SERVER_SOFTWARE = "stowlet";
// Bodies of at least this many bytes go chunked to HTTP/1.1 clients that ask for no coding.
inline constexpr std::uint64_t CHUNKED_THRESHOLD = 32768;

enum class Framing { None, ContentLength, Chunked };

// What the head says of the connection after the response (RFC 9112 section 9.3): nothing for
// an HTTP/1.1 connection that stays open, "keep-alive" for an HTTP/1.0 one, and "close" on
// every response after which the component closes it, so that the client does not send its
// next request into a closing socket.
enum class ConnectionHeader { None, KeepAlive, Close };

struct ResponsePlan {
  Framing framing = Framing::ContentLength;
  bool send_body = true;  // false for 1xx, 204, 304 and answers to HEAD
};

// How a response of this status and body length goes to this request. HTTP/1.0 always gets
// Content-Length. HTTP/1.1 gets the preferred coding its TE header names with a quality above
// 0 among chunked and identity, else chunked from CHUNKED_THRESHOLD bytes on. 1xx, 204 and 304
// carry no framing header (a 304's Content-Length would have to be the full answer's, RFC 9110
// section 8.6, which its empty body does not know); HEAD answers carry the one the body would
// have had.
[[nodiscard]] ResponsePlan plan_response(const Request& request, std::uint16_t status, std::uint64_t body_length);

// Whether the connection may carry another request after this one (RFC 9112 section 9.3):
// not when a Connection header names "close" or "upgrade", and for HTTP/1.0 only when one
// names "keep-alive".
[[nodiscard]] bool wants_persistent(const Request& request);

// The RFC 9110 reason phrase ("Payload Too Large" for 413), empty for codes without one.
[[nodiscard]] std::string_view reason_phrase(std::uint16_t status);

// The head up to and including its blank line. Headers a handler must not set (Connection,
// Content-Length, Trailer, Transfer-Encoding, Upgrade) are left out: framing and the connection
// are decided here.
[[nodiscard]] std::string serialize_head(unsigned version, std::uint16_t status, std::string_view date,
                                         const std::vector<Field>& headers, Framing framing, std::uint64_t body_length,
                                         ConnectionHeader connection);

// The current time as an IMF-fixdate, formatted at most once a second per thread.
[[nodiscard]] std::string_view current_http_date();

}  // namespace stowlet::http
