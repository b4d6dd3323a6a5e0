// Requests as the component hands them to the request loop, and responses as handlers build
// them. The component fills Request (its body reader included) and writes Response; handlers
// never touch sockets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include "base/unique_fd.hpp"

namespace stowlet::http {

struct Field {
  std::string name;
  std::string value;
};

// The body of one request, as far as the component read it before it queued the request.
class BodyReader {
 public:
  virtual ~BodyReader() = default;
  // Up to buffer.size() bytes of the message body (after Content-Length or chunked framing);
  // 0 at its end; an error when the body could not be read (the client stalled past a
  // time-out, the framing was malformed or over a limit, the connection failed).
  [[nodiscard]] virtual std::expected<std::size_t, std::error_code> read(std::span<char> buffer) = 0;
};

struct Request {
  std::string method;  // as sent, case preserved
  std::string target;  // raw request target: path and query as sent
  unsigned version = 11;  // 10 or 11
  std::vector<Field> headers;  // in arrival order
  std::optional<boost::asio::ip::tcp::endpoint> remote;
  BodyReader* body = nullptr;  // never null for requests from the component

  // The first header with this name (ASCII case ignored), or null.
  [[nodiscard]] const std::string* header(std::string_view name) const;
  // Empties it for the next request on the same connection, keeping what it has allocated.
  void reset();
};

// An open file sent as the body, with the size the file system reported.
struct FileBody {
  UniqueFd fd;
  std::uint64_t size = 0;
};

struct Response {
  std::uint16_t status = 200;
  std::vector<Field> headers;  // the handler's headers, in the order added
  std::variant<std::monostate, std::string, FileBody> body;
  // Whatever the handler needs kept until the last byte has gone out (or the send failed);
  // the component drops it then, on the thread that finished the send (the loop's, when the
  // socket took the whole response at once).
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
