// The feed file as a byte source and as a byte sink: plain read(2) and write(2) on a descriptor
// the caller owns, the writer behind a buffer of WRITE_BUFFER_SIZE bytes.
#pragma once

#include <array>
#include <cstddef>

#include "feed/byte_stream.hpp"

namespace stowlet::feed {

inline constexpr std::size_t WRITE_BUFFER_SIZE = 8192;

// Reads the descriptor; interrupted reads are retried. The size hint is what a regular file
// holds after the current offset, counting only the storage it occupies (a sparse file's holes
// do not count); other files (pipes, devices) give none.
class FileSource final : public ByteSource {
 public:
  explicit FileSource(int fd) : fd_(fd) {}
  [[nodiscard]] std::expected<std::size_t, std::error_code> read(std::span<char> buffer) override;
  [[nodiscard]] std::optional<std::size_t> size_hint() const override;

 private:
  int fd_;
};

// Collects writes in a buffer and passes them on when it is full; a write at least as large as
// the buffer goes straight through. flush() hands over what is left. After a failed write(2) the
// buffered bytes are dropped and every later call fails again with the same error.
class BufferedFileWriter final : public ByteSink {
 public:
  explicit BufferedFileWriter(int fd) : fd_(fd) {}
  [[nodiscard]] std::expected<void, std::error_code> write(std::string_view bytes) override;
  [[nodiscard]] std::expected<void, std::error_code> flush();

 private:
  [[nodiscard]] std::expected<void, std::error_code> write_all(std::string_view bytes);

  int fd_;
  std::error_code error_;
  std::size_t used_ = 0;
  std::array<char, WRITE_BUFFER_SIZE> buffer_{};
};

}  // namespace stowlet::feed
