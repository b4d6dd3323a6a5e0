// A raw-socket HTTP client for wire tests against a server on a loopback address: send exact
// bytes, then read responses back exactly as they arrived, with the framing decoded. Every
// read is bounded by a time-out, so a server that never answers fails the test instead of
// hanging it.
//
//   RawClient client(port);
//   client.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
//   auto response = client.read_response();
//   EXPECT_EQ(response->status_line, "HTTP/1.1 200 OK");
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/unique_fd.hpp"

namespace stowlet::test {

struct HttpResponse {
  std::string status_line;  // without its CR LF
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // in wire order
  std::string body;                                          // after removing the chunked framing
  std::string raw;                                           // every byte of this response as received
  bool chunked = false;

  // The first header of that name (ASCII case ignored), or nothing.
  [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
  [[nodiscard]] std::vector<std::string> header_names() const;
};

class RawClient {
 public:
  static constexpr std::chrono::milliseconds TIMEOUT{5000};

  // Whether a server that is not there (refused, reset) fails the test, or is only what the
  // test expects at times: then send() and reads simply find the connection gone.
  enum class PeerGone { Fails, Tolerated };

  // Connects to `address` (an IPv4 or IPv6 literal) at `port`; fails the test on error.
  explicit RawClient(std::uint16_t port, const std::string& address = "127.0.0.1",
                     PeerGone peer_gone = PeerGone::Fails);

  [[nodiscard]] bool connected() const { return static_cast<bool>(fd_); }

  void send(std::string_view bytes);
  // Reads one response. `to_head` marks the answer to a HEAD request (no body despite its
  // framing headers). A status of 1xx is returned on its own. Nothing on time-out, on a
  // connection closed before a complete response, or on malformed framing.
  [[nodiscard]] std::optional<HttpResponse> read_response(bool to_head = false,
                                                          std::chrono::milliseconds timeout = TIMEOUT);
  // Reads until the server closes the connection and returns what came; stops at the
  // time-out (then closed_by_server() stays false).
  std::string read_to_end(std::chrono::milliseconds timeout = TIMEOUT);
  // Whether the server closed (end of stream or reset) within the time; bytes that arrive
  // before are dropped.
  [[nodiscard]] bool closed_by_server(std::chrono::milliseconds timeout = TIMEOUT);
  // True once a read saw the end of the stream.
  [[nodiscard]] bool saw_end() const { return ended_; }
  // Closes at once with a reset (SO_LINGER 0) instead of an orderly shutdown.
  void reset();
  // Half-closes: no more bytes from this side.
  void shutdown_send();
  [[nodiscard]] std::uint16_t local_port() const;
  [[nodiscard]] int fd() const { return fd_.get(); }

 private:
  // Reads more bytes into buffered_ until `deadline`; false on time-out or end of stream.
  bool fill(std::chrono::steady_clock::time_point deadline);

  base::UniqueFd fd_;
  PeerGone peer_gone_;
  std::string buffered_;
  bool ended_ = false;
};

// One request on a fresh connection, its response read back.
[[nodiscard]] std::optional<HttpResponse> exchange(std::uint16_t port, std::string_view request, bool to_head = false,
                                                   RawClient::PeerGone peer_gone = RawClient::PeerGone::Fails);

}  // namespace stowlet::test
