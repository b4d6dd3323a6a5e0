// The feed file on disk: opening it for reading (regular files only, never blocking), reading it
// whole within MAX_FEED_SIZE, and the buffered writer a save writes it through.
#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

#include "base/unique_fd.hpp"
#include "feed/byte_stream.hpp"
#include "feed/feed_error.hpp"

namespace stowlet::feed {

inline constexpr std::size_t WRITE_BUFFER_SIZE = 8192;
// A feed file larger than this is refused rather than read into memory. Ten thousand entries
// take about 6 MB, so this leaves room for hundreds of thousands.
inline constexpr std::size_t MAX_FEED_SIZE = 256 * 1024 * 1024;
// The size of each read(2) when reading the feed file.
inline constexpr std::size_t READ_SIZE = 64 * 1024;

inline constexpr std::string_view NOT_A_REGULAR_FILE = "not a regular file";

// Opens `path` read-only. O_NONBLOCK keeps a FIFO at the path from blocking open(2) until a
// writer appears; anything but a regular file (FIFO, socket, device) is then refused with
// Io "not a regular file". A directory reads as read(2) would fail on it (Atom "I/O error: Is a
// directory"). Io with the system's error when open(2) fails, and EFBIG when the file is larger
// than MAX_FEED_SIZE.
[[nodiscard]] std::expected<UniqueFd, FeedError> open_feed_file(const std::filesystem::path& path);

// One read(2) of at most `buffer.size()` bytes (interrupted reads are retried); 0 at the end.
// A failing read is Atom "I/O error: {error}", the reader's text for a source that fails.
[[nodiscard]] std::expected<std::size_t, FeedError> read_some(int fd, std::span<char> buffer);

// Appends everything up to the end of the file to `bytes`; Io EFBIG once `bytes` would grow
// beyond MAX_FEED_SIZE.
[[nodiscard]] std::expected<void, FeedError> read_rest(int fd, std::string& bytes);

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
