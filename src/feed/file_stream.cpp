#include "feed/file_stream.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

namespace stowlet::feed {

std::expected<std::size_t, std::error_code> FileSource::read(std::span<char> buffer) {
  for (;;) {
    const ssize_t count = ::read(fd_, buffer.data(), buffer.size());
    if (count >= 0) return static_cast<std::size_t>(count);
    if (errno != EINTR) return std::unexpected(std::error_code(errno, std::system_category()));
  }
}

std::optional<std::size_t> FileSource::size_hint() const {
  struct stat status {};
  if (::fstat(fd_, &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  const off_t offset = ::lseek(fd_, 0, SEEK_CUR);
  if (offset < 0 || offset >= status.st_size) return 0;
  // st_blocks counts 512-byte units whatever the file system's block size (stat(2)).
  constexpr std::uintmax_t BLOCK_UNIT = 512;
  const auto stored = static_cast<std::uintmax_t>(status.st_blocks) * BLOCK_UNIT;
  const auto left = std::min(static_cast<std::uintmax_t>(status.st_size - offset), stored);
  return static_cast<std::size_t>(std::min<std::uintmax_t>(left, SIZE_MAX));
}

std::expected<void, std::error_code> BufferedFileWriter::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t count = ::write(fd_, bytes.data(), bytes.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      error_ = std::error_code(errno, std::system_category());
      return std::unexpected(error_);
    }
    bytes.remove_prefix(static_cast<std::size_t>(count));
  }
  return {};
}

std::expected<void, std::error_code> BufferedFileWriter::write(std::string_view bytes) {
  if (error_) return std::unexpected(error_);
  // A whole block with nothing buffered before it (what the Atom writer hands over) needs no copy.
  if (used_ == 0 && bytes.size() >= buffer_.size()) return write_all(bytes);
  if (bytes.size() <= buffer_.size() - used_) {
    std::memcpy(buffer_.data() + used_, bytes.data(), bytes.size());
    used_ += bytes.size();
    return {};
  }
  if (auto flushed = flush(); !flushed) return flushed;
  if (bytes.size() >= buffer_.size()) return write_all(bytes);
  std::memcpy(buffer_.data(), bytes.data(), bytes.size());
  used_ = bytes.size();
  return {};
}

std::expected<void, std::error_code> BufferedFileWriter::flush() {
  if (error_) return std::unexpected(error_);
  const std::size_t pending = std::exchange(used_, 0);
  return write_all(std::string_view(buffer_.data(), pending));
}

}  // namespace stowlet::feed
