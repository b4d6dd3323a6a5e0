// Requests as the component hands them to its owner, and responses as the owner builds them.
// The component fills Request (its body included) and writes Response; the owner never touches
// sockets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include "base/unique_fd.hpp"

namespace stowlet::http {

// The header that names a body's media type, as this component writes it and looks it up.
inline constexpr std::string_view CONTENT_TYPE = "Content-Type";

struct Field {
  std::string name;
  std::string value;
};

// What became of a request's body before the request was dispatched.
enum class BodyStatus {
  Complete,   // `body` holds all of it (nothing, when the request had none)
  OverLimit,  // more than Options::body_limit bytes were sent; `body` holds none of them
  Failed,     // it could not be read (a stall, malformed or oversized framing, a lost
              // connection): `body_error` says why
  Unread,     // left on the wire, because the owner's reads_body said so
};

struct Request {
  std::string method;          // as sent, case preserved
  std::string target;          // raw request target: path and query as sent
  unsigned version = 11;       // 10 or 11
  std::vector<Field> headers;  // in arrival order
  std::optional<boost::asio::ip::tcp::endpoint> remote;
  std::string body;  // the message body, its framing (Content-Length or chunked) removed
  BodyStatus body_status = BodyStatus::Complete;
  std::error_code body_error;  // when body_status is Failed

  // The first header with this name (ASCII case ignored), or null.
  [[nodiscard]] const std::string* header(std::string_view name) const;
  // Empties it for the next request on the same connection, keeping what it has allocated
  // for the head; a large body's storage is released.
  void reset();
};

// An open file sent as the body, with the size the file system reported.
struct FileBody {
  base::UniqueFd fd;
  std::uint64_t size = 0;
};

// What ends a chunked body that goes as one chunk (RFC 9112 section 7.1): the chunk's CRLF, the
// last chunk and, with no trailer fields, the empty line.
inline constexpr std::string_view CHUNKED_BODY_END = "\r\n0\r\n\r\n";

// An open file that others hold too (a cache, say), sent from its start with sendfile(2) at an
// offset of its own, so that any number of answers share the one descriptor: the body is its
// first `size` bytes, which must not change while it is shared. When CHUNKED_BODY_END follows
// them in the file, a chunked answer sends it with the body instead of in a call of its own.
struct SharedFileBody {
  std::shared_ptr<const base::UniqueFd> file;
  std::uint64_t size = 0;
  bool chunked_end_follows = false;
};

struct Response {
  std::uint16_t status = 200;
  std::vector<Field> headers;  // the handler's headers, in the order added
  std::variant<std::monostate, std::string, FileBody, SharedFileBody> body;
  // Whatever the handler needs kept until the last byte has gone out (or the send failed); the
  // component drops it then, on its event loop.
  std::shared_ptr<void> lifetime;

  // Status 200, one header "Content-Type: text/plain; charset=UTF-8", the text as body.
  [[nodiscard]] static Response text(std::string body);

  // Adds "Name: value" (split at the first colon, value trimmed). A Content-Type replaces the
  // value of an existing Content-Type header (ASCII case ignored) and keeps its name; any other
  // header is appended.
  void add_header(std::string_view line);
  void add_header(std::string_view name, std::string_view value);
  // The first header with this name (ASCII case ignored), or null.
  [[nodiscard]] const std::string* header(std::string_view name) const;
};

}  // namespace stowlet::http
