/*
 * The three transfer functions try their system call first and poll only once the socket would
 * block, so a ready socket costs no extra call. They share one loop: EINTR repeats the call, a
 * full or empty socket goes to TransferClock::wait, and other errors are returned with their
 * errno. Calls given the same clock share its deadline, while the stall limit starts afresh with
 * each wait.
 */
#include "server/http/socket_io.hpp"

#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include <boost/asio/error.hpp>

namespace stowlet::server::http {
namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

bool would_block(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

constexpr std::size_t MAX_PIECES = 8;

}  // namespace

std::error_code TransferClock::wait(int socket, short events) const {
  using namespace std::chrono;
  for (;;) {
    // The cast drops fractions, so 0.7 ms left counts as zero and times out. With a stall limit of
    // 5000 ms and 1200 ms left, poll gets 1200.
    const auto left = duration_cast<milliseconds>(deadline_ - steady_clock::now());
    const auto limit = std::min(stall_, left);
    // A negative limit must not reach poll, which would then wait without end.
    if (limit <= milliseconds::zero()) return std::make_error_code(std::errc::timed_out);
    pollfd descriptor{socket, events, 0};
    const int ready = ::poll(&descriptor, 1, static_cast<int>(limit.count()));
    // Error and hang-up events count as ready too; the caller's repeated call then reports them.
    if (ready > 0) return {};
    if (ready == 0) return std::make_error_code(std::errc::timed_out);
    if (errno != EINTR) return last_error();
  }
}

std::error_code send_all(int socket, std::span<const std::string_view> pieces, More more,
                         const TransferClock& clock) {
  std::array<iovec, MAX_PIECES> vectors{};
  std::size_t count = 0;
  for (const auto piece : pieces) {
    if (piece.empty()) continue;
    // A ninth non-empty piece is refused before any byte is sent.
    if (count == vectors.size()) return std::make_error_code(std::errc::argument_list_too_long);
    vectors[count++] = {const_cast<char*>(piece.data()), piece.size()};
  }
  std::size_t first = 0;
  const int flags = MSG_NOSIGNAL | (more == More::Yes ? MSG_MORE : 0);
  while (first < count) {
    msghdr message{};
    message.msg_iov = vectors.data() + first;
    message.msg_iovlen = count - first;
    const ssize_t sent = ::sendmsg(socket, &message, flags);
    if (sent < 0) {
      if (errno == EINTR) continue;
      if (!would_block(errno)) return last_error();
      if (auto error = clock.wait(socket, POLLOUT)) return error;
      continue;
    }
    // After a partial write of 120 bytes from pieces of 100 and 50, the first is skipped and the
    // second resumes at byte 20 with 30 left.
    auto left = static_cast<std::size_t>(sent);
    while (first < count && left >= vectors[first].iov_len) left -= vectors[first++].iov_len;
    if (first < count) {
      vectors[first].iov_base = static_cast<char*>(vectors[first].iov_base) + left;
      vectors[first].iov_len -= left;
    }
  }
  return {};
}

std::error_code send_file(int socket, int file, off_t offset, std::size_t count, const TransferClock& clock) {
  while (count > 0) {
    const ssize_t sent = ::sendfile(socket, file, &offset, count);
    if (sent < 0) {
      if (errno == EINTR) continue;
      if (!would_block(errno)) return last_error();
      if (auto error = clock.wait(socket, POLLOUT)) return error;
      continue;
    }
    // Without this check a file shorter than count would loop forever; sendfile advances offset
    // itself.
    if (sent == 0) return boost::system::error_code(boost::asio::error::eof);
    count -= static_cast<std::size_t>(sent);
  }
  return {};
}

std::expected<std::size_t, std::error_code> receive_some(int socket, std::span<char> buffer,
                                                         const TransferClock& clock) {
  for (;;) {
    const ssize_t received = ::recv(socket, buffer.data(), buffer.size(), 0);
    if (received >= 0) return static_cast<std::size_t>(received);
    if (errno == EINTR) continue;
    if (!would_block(errno)) return std::unexpected(last_error());
    if (auto error = clock.wait(socket, POLLIN)) return std::unexpected(error);
  }
}

}  // namespace stowlet::server::http
