// The feed file on disk: opening it for reading (regular files only, never blocking), reading it
// whole within MAX_FEED_SIZE, and writing a save's bytes to the temporary file.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "base/unique_fd.hpp"
#include "feed/feed_error.hpp"

namespace stowlet::feed {

// A feed file larger than this is refused rather than read into memory. Ten thousand entries
// take about 6 MB, so this leaves room for hundreds of thousands.
inline constexpr std::size_t MAX_FEED_SIZE = 256 * 1024 * 1024;
// The size of each read(2) when reading the feed file.
inline constexpr std::size_t FILE_READ_SIZE = 64 * 1024;

// A regular file opened read-only, with what fstat(2) said of it.
struct OpenedFile {
  base::UniqueFd fd;
  struct stat status {};
};

// Opens `path` read-only, for reading it whole or for serving it. O_NONBLOCK keeps a FIFO at the
// path from blocking open(2) until a writer appears. Fails with Open and the system's error when
// open(2) or fstat(2) does, Open and FeedErrc::NotARegularFile for a FIFO, socket or device. A
// directory fails as read(2) would fail on it: Read and EISDIR.
[[nodiscard]] std::expected<OpenedFile, FeedError> open_regular_file(const std::filesystem::path& path);

// open_regular_file for reading the file whole, and Size and EFBIG when it is larger than
// MAX_FEED_SIZE.
[[nodiscard]] std::expected<base::UniqueFd, FeedError> open_feed_file(const std::filesystem::path& path);

// One read(2) of at most `buffer.size()` bytes (interrupted reads are retried); 0 at the end.
// Fails with Read and the system's error.
[[nodiscard]] std::expected<std::size_t, FeedError> read_some(int fd, std::span<char> buffer);

// Appends everything up to the end of the file to `bytes`; Size and EFBIG once `bytes` would
// grow beyond MAX_FEED_SIZE, the errors of read_some otherwise.
[[nodiscard]] std::expected<void, FeedError> read_rest(int fd, std::string& bytes);

// A save passes the document to its file in loads of this size, then the rest.
inline constexpr std::size_t WRITE_BUFFER_SIZE = 8192;

// Writes all of `bytes` with write(2), going on after partial and interrupted writes. Fails
// with `operation` and the system's error; what was written before stays in the file.
[[nodiscard]] std::expected<void, FeedError> write_all(int fd, std::string_view bytes, FeedError::Operation operation);

}  // namespace stowlet::feed
