#include "feed/file_stream.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

namespace stowlet::feed {

namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

FeedError too_large() { return FeedError::io(std::make_error_code(std::errc::file_too_large)); }

}  // namespace

std::expected<UniqueFd, FeedError> open_feed_file(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return std::unexpected(FeedError::io(last_error()));
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) return std::unexpected(FeedError::io(last_error()));
  if (S_ISDIR(status.st_mode)) {
    return std::unexpected(
        FeedError::atom("I/O error: " + std::make_error_code(std::errc::is_a_directory).message()));
  }
  if (!S_ISREG(status.st_mode)) return std::unexpected(FeedError::io(std::string(NOT_A_REGULAR_FILE)));
  if (static_cast<std::uintmax_t>(status.st_size) > MAX_FEED_SIZE) return std::unexpected(too_large());
  return fd;
}

std::expected<std::size_t, FeedError> read_some(int fd, std::span<char> buffer) {
  for (;;) {
    const ssize_t count = ::read(fd, buffer.data(), buffer.size());
    if (count >= 0) return static_cast<std::size_t>(count);
    if (errno != EINTR) return std::unexpected(FeedError::atom("I/O error: " + last_error().message()));
  }
}

std::expected<void, FeedError> read_rest(int fd, std::string& bytes) {
  // The size fstat(2) gives is only a hint (the file may change while it is read), so the bytes
  // are read until the end in any case; reserving for it spares the copies of a growing string.
  struct stat status {};
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0) {
    const auto size = static_cast<std::uintmax_t>(status.st_size);
    // One byte more, so that the read which finds the end needs no room of its own.
    bytes.reserve(static_cast<std::size_t>(std::min<std::uintmax_t>(size, MAX_FEED_SIZE)) + 1);
  }
  for (;;) {
    if (bytes.size() >= MAX_FEED_SIZE + 1) return std::unexpected(too_large());
    const std::size_t old_size = bytes.size();
    // The reserved room first; a file that grew since fstat(2) goes on in READ_SIZE steps.
    const std::size_t room = bytes.capacity() > old_size ? bytes.capacity() - old_size : READ_SIZE;
    const std::size_t wanted = std::min(room, MAX_FEED_SIZE + 1 - old_size);
    bytes.resize(old_size + wanted);
    auto count = read_some(fd, std::span(bytes.data() + old_size, wanted));
    if (!count) {
      bytes.resize(old_size);
      return std::unexpected(count.error());
    }
    bytes.resize(old_size + *count);
    if (*count == 0) break;
  }
  if (bytes.size() > MAX_FEED_SIZE) return std::unexpected(too_large());
  return {};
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
