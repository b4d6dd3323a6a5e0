/*
 * Implements a blocking HTTP client on a bare socket for tests. Received bytes collect in one
 * buffer that fill() extends, and read_response() decodes one response from its front, leaving
 * whatever follows for the next call. Positions in the buffer are kept as offsets where more bytes
 * may still arrive, because appending can move the storage. Each read call computes one deadline
 * at its start and shares it among all its waits, so a slow trickle of bytes cannot extend it.
 */
#include "support/http_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

namespace stowlet::test {
namespace {

bool iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Folds ASCII letters only, so the result does not depend on the locale.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Strips just spaces and tabs, the optional whitespace HTTP allows around a field value. The
// result points into the argument's storage.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [field, value] : headers) {
    if (iequal(field, name)) return value;
  }
  return std::nullopt;
}

std::vector<std::string> HttpResponse::header_names() const {
  std::vector<std::string> names;
  for (const auto& header : headers) names.push_back(header.first);
  return names;
}

// Failures are reported through ADD_FAILURE() rather than thrown, so the constructor returns in
// every case; connected() tells whether there is a socket to use.
RawClient::RawClient(std::uint16_t port, const std::string& address, PeerGone peer_gone) : peer_gone_(peer_gone) {
  sockaddr_storage storage{};
  socklen_t length = 0;
  int family = AF_INET;
  // A colon occurs in every IPv6 literal and in no IPv4 one, so it is enough to choose the family.
  if (address.find(':') != std::string::npos) {
    family = AF_INET6;
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) != 1) ADD_FAILURE() << "bad address " << address;
    length = sizeof(sockaddr_in6);
  } else {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) != 1) ADD_FAILURE() << "bad address " << address;
    length = sizeof(sockaddr_in);
  }
  fd_.reset(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd_) {
    ADD_FAILURE() << "socket: " << std::strerror(errno);
    return;
  }
  if (::connect(fd_.get(), reinterpret_cast<sockaddr*>(&storage), length) != 0) {
    if (peer_gone_ == PeerGone::Fails)
      ADD_FAILURE() << "connect to " << address << ":" << port << ": " << std::strerror(errno);
    // An empty descriptor is what connected(), send() and fill() take as the sign that there is no
    // connection.
    fd_.reset();
  }
}

void RawClient::send(std::string_view bytes) {
  if (!fd_ && peer_gone_ == PeerGone::Tolerated) return;
  while (!bytes.empty()) {
    // MSG_NOSIGNAL makes a closed peer show up as EPIPE instead of a SIGPIPE that would end the
    // test process. The kernel may take only part of the bytes, hence the loop.
    const ssize_t sent = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      if (peer_gone_ == PeerGone::Tolerated && (errno == EPIPE || errno == ECONNRESET)) return;
      ADD_FAILURE() << "send: " << std::strerror(errno);
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

// Does at most one poll and one receive, so true means that at least one byte was added, not that
// enough have come. Callers loop on their own condition.
bool RawClient::fill(std::chrono::steady_clock::time_point deadline) {
  using namespace std::chrono;
  if (ended_ || !fd_) return false;
  const auto left = duration_cast<milliseconds>(deadline - steady_clock::now());
  // The remaining time is cut to whole milliseconds, so under 1 ms counts as expired. A negative
  // value must not reach poll(), which would then wait without limit.
  if (left <= milliseconds::zero()) return false;
  pollfd descriptor{fd_.get(), POLLIN, 0};
  const int ready = ::poll(&descriptor, 1, static_cast<int>(left.count()));
  if (ready <= 0) return false;
  char chunk[65536];
  const ssize_t received = ::recv(fd_.get(), chunk, sizeof chunk, 0);
  // A receive error such as a reset counts as the end too, whereas a time-out above leaves ended_
  // unchanged.
  if (received <= 0) {
    ended_ = true;
    return false;
  }
  buffered_.append(chunk, static_cast<std::size_t>(received));
  return true;
}

// The buffer is trimmed only on success. After nothing was returned for a time-out, a later call
// starts again from the same first byte.
std::optional<HttpResponse> RawClient::read_response(bool to_head, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::size_t head_end;
  while ((head_end = buffered_.find("\r\n\r\n")) == std::string::npos) {
    if (!fill(deadline)) return std::nullopt;
  }
  HttpResponse response;
  // A view into buffered_, valid only until the next fill(); the header fields are therefore
  // copied out before the body is read.
  std::string_view head(buffered_.data(), head_end);
  const auto line_end = head.find("\r\n");
  response.status_line = std::string(head.substr(0, line_end));
  // The shortest usable line is "HTTP/1.1 200": eight characters, a space, then the code at
  // offsets 9 to 11.
  if (response.status_line.size() < 12) return std::nullopt;
  response.status = std::stoi(response.status_line.substr(9, 3));
  std::string_view rest = line_end == std::string_view::npos ? "" : head.substr(line_end + 2);
  while (!rest.empty()) {
    const auto end = rest.find("\r\n");
    const auto line = rest.substr(0, end);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    response.headers.emplace_back(std::string(line.substr(0, colon)), std::string(trim(line.substr(colon + 1))));
    // The last field has no CR LF of its own, because the head was cut just before the closing
    // pair.
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 2);
  }
  std::size_t at = head_end + 4;
  const bool no_body = to_head || response.status / 100 == 1 || response.status == 204 || response.status == 304;
  const auto encoding = response.header("Transfer-Encoding");
  const auto length = response.header("Content-Length");
  // Tested first, since an answer without a body may still carry framing headers, and waiting for
  // the bytes they announce would run into the time-out.
  if (no_body) {
  } else if (encoding && iequal(*encoding, "chunked")) {
    response.chunked = true;
    for (;;) {
      std::size_t size_end;
      while ((size_end = buffered_.find("\r\n", at)) == std::string::npos) {
        if (!fill(deadline)) return std::nullopt;
      }
      const std::string size_text = buffered_.substr(at, size_end - at);
      std::size_t size = 0;
      try {
        // Parsing stops at the first character that is no hex digit, so a chunk extension is
        // ignored: "1a;x=y" gives 26. Text without a leading number throws.
        size = std::stoul(size_text, nullptr, 16);
      } catch (...) {
        return std::nullopt;
      }
      at = size_end + 2;
      if (size == 0) {
        // No trailers are expected: the last chunk is followed by the final CR LF.
        while (buffered_.size() < at + 2) {
          if (!fill(deadline)) return std::nullopt;
        }
        if (buffered_.compare(at, 2, "\r\n") != 0) return std::nullopt;
        at += 2;
        break;
      }
      // Waits for the data and its CR LF together. For "5\r\nhello\r\n" starting at 0, the data
      // begins at 3 and the next chunk at 3 + 5 + 2 = 10.
      while (buffered_.size() < at + size + 2) {
        if (!fill(deadline)) return std::nullopt;
      }
      response.body.append(buffered_, at, size);
      if (buffered_.compare(at + size, 2, "\r\n") != 0) return std::nullopt;
      at += size + 2;
    }
  } else if (length) {
    const auto size = std::stoull(*length);
    while (buffered_.size() < at + size) {
      if (!fill(deadline)) return std::nullopt;
    }
    response.body = buffered_.substr(at, size);
    at += size;
  } else {
    while (fill(deadline)) {
    }
    // Without a length only the end of the stream completes the body; if the loop stopped for lack
    // of time, the body may be partial.
    if (!ended_) return std::nullopt;
    response.body = buffered_.substr(at);
    at = buffered_.size();
  }
  response.raw = buffered_.substr(0, at);
  buffered_.erase(0, at);
  return response;
}

std::string RawClient::read_to_end(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (fill(deadline)) {
  }
  return std::exchange(buffered_, {});
}

bool RawClient::closed_by_server(std::chrono::milliseconds timeout) {
  read_to_end(timeout);
  return ended_;
}

void RawClient::reset() {
  // Must be set before the close, since it is the close that then sends the reset.
  linger option{1, 0};
  ::setsockopt(fd_.get(), SOL_SOCKET, SO_LINGER, &option, sizeof option);
  fd_.reset();
}

void RawClient::shutdown_send() { ::shutdown(fd_.get(), SHUT_WR); }

std::uint16_t RawClient::local_port() const {
  // Zeroed, so a failed getsockname() yields port 0.
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&storage), &length);
  if (storage.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);
  return ntohs(reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
}

std::optional<HttpResponse> exchange(std::uint16_t port, std::string_view request, bool to_head,
                                     RawClient::PeerGone peer_gone) {
  RawClient client(port, "127.0.0.1", peer_gone);
  if (!client.connected()) return std::nullopt;
  client.send(request);
  return client.read_response(to_head);
}

}  // namespace stowlet::test
