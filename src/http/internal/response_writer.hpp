// Puts one response on a non-blocking socket. The wire form is laid out once: the head, then a
// body from memory or a file body (its own or shared) with sendfile(2), then what ends a chunked
// body. Each framing has one form; a chunked body is always a single chunk (size line, the whole
// body, last chunk), so a file goes out in as few system calls as the socket allows.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <system_error>

#include "http/message.hpp"
#include "http/internal/response_head.hpp"

namespace stowlet::http {

class ResponseWriter {
 public:
  // Frames `response` for `request` (its version, method and TE header decide) with the
  // component's headers, `date` and `connection` among them. Keeps the response, and so its
  // file and lifetime token, until the writer is destroyed.
  ResponseWriter(const Request& request, Response response, std::string_view date, ConnectionHeader connection);

  // Writes what the socket takes now: true once the last byte has gone out, false when the
  // socket is full (wait until it is writable, then call again). A file that ends before its
  // size is an error (end of file). Never raises SIGPIPE from sendmsg; sendfile(2) can, which
  // is why HttpServer::bind has SIGPIPE ignored.
  [[nodiscard]] std::expected<bool, std::error_code> write_some(int socket);

  // Bytes written so far, to tell progress from a stall.
  [[nodiscard]] std::uint64_t bytes_sent() const { return sent_; }

 private:
  Response response_;
  std::string head_;       // the head, with the chunk-size line of a chunked body
  std::string_view text_;  // a text body
  int file_ = -1;          // a file body, when file_size_ > 0
  std::uint64_t file_size_ = 0;
  std::string_view tail_;  // the end of a chunked body
  std::uint64_t sent_ = 0;
};

}  // namespace stowlet::http
