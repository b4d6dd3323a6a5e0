// A request body held in memory: the component reads it whole (up to its limit) before it
// queues the request, and the handler reads it back through BodyReader.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <system_error>

#include "http/message.hpp"

namespace stowlet::http {

class BufferedBody final : public BodyReader {
 public:
  // Empty, and not read: reads fail until bytes() or fail() are used.
  void reset() {
    bytes_.clear();
    offset_ = 0;
    read_ = false;
    error_.clear();
  }
  // Where the component places the body bytes; marks the body as read.
  [[nodiscard]] std::string& bytes() {
    read_ = true;
    return bytes_;
  }
  // The request has no body: reads give 0 at once.
  void set_empty() { read_ = true; }
  // The body could not be read: every read yields this error.
  void fail(std::error_code error) {
    read_ = true;
    error_ = error;
  }

  [[nodiscard]] std::expected<std::size_t, std::error_code> read(std::span<char> buffer) override {
    // A body the component left on the wire (the handler was not expected to read it).
    if (!read_) return std::unexpected(std::make_error_code(std::errc::operation_not_permitted));
    if (error_) return std::unexpected(error_);
    const std::size_t count = std::min(buffer.size(), bytes_.size() - offset_);
    if (count > 0) std::memcpy(buffer.data(), bytes_.data() + offset_, count);
    offset_ += count;
    return count;
  }

 private:
  std::string bytes_;
  std::size_t offset_ = 0;
  bool read_ = false;
  std::error_code error_;
};

}  // namespace stowlet::http
