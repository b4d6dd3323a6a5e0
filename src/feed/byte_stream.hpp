// The byte sink the Atom writer writes to, with an in-memory form. The feed store's file form
// lives in file_stream.hpp.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace stowlet::feed {

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Takes all of `bytes`, or fails with the underlying error.
  [[nodiscard]] virtual std::expected<void, std::error_code> write(std::string_view bytes) = 0;
};

// Appends everything to a string; never fails.
class StringSink final : public ByteSink {
 public:
  StringSink() = default;
  // Appends to `start` (for example an empty string with room reserved).
  explicit StringSink(std::string start) : bytes_(std::move(start)) {}
  [[nodiscard]] std::expected<void, std::error_code> write(std::string_view bytes) override {
    bytes_.append(bytes);
    return {};
  }
  [[nodiscard]] const std::string& bytes() const { return bytes_; }
  [[nodiscard]] std::string take() { return std::move(bytes_); }

 private:
  std::string bytes_;
};

}  // namespace stowlet::feed
