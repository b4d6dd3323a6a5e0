// The byte sink the Atom writer writes to and the byte source the Atom reader reads from, with
// in-memory forms for tests and tools. The feed store's file forms live in file_stream.hpp.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace stowlet::feed {

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Takes all of `bytes`, or fails with the underlying error.
  [[nodiscard]] virtual std::expected<void, std::error_code> write(std::string_view bytes) = 0;
};

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Fills a prefix of `buffer` and returns its length; 0 means the end of the input.
  [[nodiscard]] virtual std::expected<std::size_t, std::error_code> read(
      std::span<char> buffer) = 0;
  // About how many more bytes the source holds, when it can tell. Readers may use it to size
  // their memory, so it should not claim much more than is there; it never limits a read.
  [[nodiscard]] virtual std::optional<std::size_t> size_hint() const { return std::nullopt; }
};

// Appends everything to a string; never fails.
class StringSink final : public ByteSink {
 public:
  [[nodiscard]] std::expected<void, std::error_code> write(std::string_view bytes) override {
    bytes_.append(bytes);
    return {};
  }
  [[nodiscard]] const std::string& bytes() const { return bytes_; }
  [[nodiscard]] std::string take() { return std::move(bytes_); }

 private:
  std::string bytes_;
};

// Yields the bytes of a string, at most `chunk` bytes per read.
class StringSource final : public ByteSource {
 public:
  explicit StringSource(std::string_view bytes, std::size_t chunk = SIZE_MAX)
      : bytes_(bytes), chunk_(chunk == 0 ? 1 : chunk) {}
  [[nodiscard]] std::expected<std::size_t, std::error_code> read(std::span<char> buffer) override {
    std::size_t count = std::min({buffer.size(), bytes_.size(), chunk_});
    bytes_.copy(buffer.data(), count);
    bytes_.remove_prefix(count);
    return count;
  }
  [[nodiscard]] std::optional<std::size_t> size_hint() const override { return bytes_.size(); }

 private:
  std::string_view bytes_;
  std::size_t chunk_;
};

}  // namespace stowlet::feed
