#include "feed/file_stream.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <utility>

#include "base/try.hpp"

namespace stowlet::feed {

namespace {

using Operation = FeedError::Operation;

FeedError too_large() { return FeedError::io(Operation::Size, std::make_error_code(std::errc::file_too_large)); }

}  // namespace

std::expected<OpenedFile, FeedError> open_regular_file(const std::filesystem::path& path) {
  OpenedFile opened{base::UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK))};
  if (!opened.fd) return std::unexpected(FeedError::last_system_error(Operation::Open));
  if (::fstat(opened.fd.get(), &opened.status) != 0) {
    return std::unexpected(FeedError::last_system_error(Operation::Open));
  }
  // A directory opens; it is refused here with the error the first read(2) would give.
  if (S_ISDIR(opened.status.st_mode)) {
    return std::unexpected(FeedError::io(Operation::Read, std::make_error_code(std::errc::is_a_directory)));
  }
  if (!S_ISREG(opened.status.st_mode)) {
    return std::unexpected(FeedError::io(Operation::Open, make_error_code(FeedErrc::NotARegularFile)));
  }
  return opened;
}

std::expected<base::UniqueFd, FeedError> open_feed_file(const std::filesystem::path& path) {
  OpenedFile opened = STOWLET_TRY(open_regular_file(path));
  if (static_cast<std::uintmax_t>(opened.status.st_size) > MAX_FEED_SIZE) return std::unexpected(too_large());
  return std::move(opened.fd);
}

std::expected<std::size_t, FeedError> read_some(int fd, std::span<char> buffer) {
  for (;;) {
    const ssize_t count = ::read(fd, buffer.data(), buffer.size());
    if (count >= 0) return static_cast<std::size_t>(count);
    if (errno != EINTR) return std::unexpected(FeedError::last_system_error(Operation::Read));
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
    // The reserved room first; a file that grew since fstat(2) goes on in FILE_READ_SIZE steps.
    const std::size_t room = bytes.capacity() > old_size ? bytes.capacity() - old_size : FILE_READ_SIZE;
    const std::size_t wanted = std::min(room, MAX_FEED_SIZE + 1 - old_size);
    bytes.resize(old_size + wanted);
    auto count = read_some(fd, std::span(bytes.data() + old_size, wanted));
    if (!count) {
      bytes.resize(old_size);
      return std::unexpected(std::move(count).error());
    }
    bytes.resize(old_size + *count);
    if (*count == 0) break;
  }
  if (bytes.size() > MAX_FEED_SIZE) return std::unexpected(too_large());
  return {};
}

std::expected<void, FeedError> write_all(int fd, std::string_view bytes, FeedError::Operation operation) {
  while (!bytes.empty()) {
    const ssize_t count = ::write(fd, bytes.data(), bytes.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(FeedError::last_system_error(operation));
    }
    bytes.remove_prefix(static_cast<std::size_t>(count));
  }
  return {};
}

}  // namespace stowlet::feed
