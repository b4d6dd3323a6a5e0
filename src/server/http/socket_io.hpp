// Blocking reads and writes with time limits on a non-blocking socket, for the request loop,
// which reads request bodies and writes responses itself. Each wait for the socket is limited
// by the stall time-out and by the deadline of the whole transfer, whichever comes first.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <span>
#include <string_view>
#include <system_error>

namespace stowlet::server::http {

class TransferClock {
 public:
  TransferClock(std::chrono::milliseconds stall, std::chrono::milliseconds whole)
      : stall_(stall), deadline_(std::chrono::steady_clock::now() + whole) {}

  // Waits until the socket is ready for `events` (poll(2) flags); std::errc::timed_out when
  // the stall time-out or the deadline passes first.
  [[nodiscard]] std::error_code wait(int socket, short events) const;

 private:
  std::chrono::milliseconds stall_;
  std::chrono::steady_clock::time_point deadline_;
};

enum class More { No, Yes };

// Writes every byte of the pieces. With More::Yes the kernel may hold a partial segment back
// for what follows (MSG_MORE). Never raises SIGPIPE.
[[nodiscard]] std::error_code send_all(int socket, std::span<const std::string_view> pieces, More more,
                                       const TransferClock& clock);

// Sends `count` bytes of `file` from `offset` with sendfile(2); a file that ends early is an
// error (end of file).
[[nodiscard]] std::error_code send_file(int socket, int file, off_t offset, std::size_t count,
                                        const TransferClock& clock);

// Reads what is there, up to buffer.size() bytes, waiting for at least one; 0 at end of stream.
[[nodiscard]] std::expected<std::size_t, std::error_code> receive_some(int socket, std::span<char> buffer,
                                                                        const TransferClock& clock);

}  // namespace stowlet::server::http
