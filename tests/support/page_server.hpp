// A scriptable HTTP/1.x server on a loopback address, for tests of code that fetches pages.
// Every connection is answered on its own thread: the server reads the request head, records
// the exact bytes it received, asks the handler for a Reply and plays its steps (raw bytes,
// pauses, a hold until the client gives up), then closes the connection. A connection on which
// nothing arrives is closed unanswered and unrecorded. Nothing is parsed or
// corrected on the way out, so tests can send malformed status lines, broken chunked bodies or
// bodies that end only when the connection closes. Optionally speaks TLS (see test_tls.hpp).
//
//   PageServer server(routes({{"/", Reply::html("<title>Hi</title>")}}));
//   fetch_page(server.url("/"));
//   EXPECT_EQ(server.requests().at(0).target, "/");
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/unique_fd.hpp"

namespace stowlet::test {

// What the server does on one connection after the request head has been read. The steps run
// in order; after the last one the connection is closed (with a TLS close_notify over TLS).
class Reply {
 public:
  struct Step {
    enum class Kind { Send, Pause, Hold, Reset };
    Kind kind = Kind::Send;
    std::string bytes;  // Send: sent `repeat` times
    std::uint64_t repeat = 1;
    std::chrono::milliseconds duration{0};  // Pause
  };

  Reply() = default;

  // "HTTP/1.1 {status} {reason}", the headers as given, "Content-Length" (unless the headers
  // name a Content-Length or Transfer-Encoding themselves), an empty line and the body.
  static Reply response(int status, std::string_view reason,
                        const std::vector<std::pair<std::string, std::string>>& headers, std::string_view body = {});
  // 200 OK with the content type and the body.
  static Reply html(std::string_view body, std::string_view content_type = "text/html; charset=utf-8");
  // A redirect with an empty body; `location` absent sends no Location header at all.
  static Reply redirect(int status, std::optional<std::string_view> location);
  // Exactly these bytes, then close: the caller writes the whole answer.
  static Reply raw(std::string bytes);
  // Reads the request and sends nothing until the client closes or the server stops.
  static Reply never_answer();

  Reply& send(std::string bytes);
  // The same block `count` times, without building it in memory.
  Reply& send_repeated(std::string block, std::uint64_t count);
  // The bytes in pieces of `piece` bytes with a pause before each piece after the first.
  Reply& send_slowly(std::string_view bytes, std::size_t piece, std::chrono::milliseconds gap);
  Reply& pause(std::chrono::milliseconds duration);
  // Keeps the connection open, sending nothing, until the client closes it or the server stops.
  Reply& hold();
  // Ends the connection with a TCP reset instead of an orderly close.
  Reply& reset();

  [[nodiscard]] const std::vector<Step>& steps() const { return steps_; }

 private:
  std::vector<Step> steps_;
};

struct ReceivedRequest {
  std::string raw;  // the bytes received, up to and including the empty line ending the head
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // as received, in order
  // The value of the first header with this name, compared without regard to ASCII case.
  [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
};

// A certificate and key the server presents (PEM files), for HTTPS.
struct TlsIdentity {
  std::string cert_file;
  std::string key_file;
};

struct PageServerOptions {
  bool ipv6 = false;                  // listen on [::1] instead of 127.0.0.1
  std::optional<TlsIdentity> tls;     // speak TLS on every connection
  std::optional<std::uint16_t> port;  // a fixed port instead of one the system picks

  [[nodiscard]] static PageServerOptions https(TlsIdentity identity) {
    PageServerOptions options;
    options.tls = std::move(identity);
    return options;
  }
  [[nodiscard]] static PageServerOptions loopback_ipv6() {
    PageServerOptions options;
    options.ipv6 = true;
    return options;
  }
  [[nodiscard]] static PageServerOptions fixed_port(std::uint16_t port) {
    PageServerOptions options;
    options.port = port;
    return options;
  }
};

class PageServer {
 public:
  using Handler = std::function<Reply(const ReceivedRequest&)>;
  using Options = PageServerOptions;

  // Throws std::runtime_error when the socket cannot be bound (or TLS cannot be set up).
  explicit PageServer(Handler handler, Options options = {});
  explicit PageServer(Reply reply, Options options = {});  // the same reply to every request
  // Stops accepting, ends every connection still open (held ones included) and joins.
  ~PageServer();
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;

  [[nodiscard]] std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:{port}{path}" (https, and [::1], as configured).
  [[nodiscard]] std::string url(std::string_view path = "/") const;
  // Every request head received so far, in the order the heads were complete.
  [[nodiscard]] std::vector<ReceivedRequest> requests() const;
  // Connections accepted so far.
  [[nodiscard]] std::size_t connections() const;
  // Waits (bounded) until at least `count` request heads have arrived.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const;

 private:
  struct Connection;
  void accept_loop();
  void serve(Connection& connection);
  bool wait_or_stop(std::chrono::milliseconds duration);

  Handler handler_;
  Options options_;
  base::UniqueFd listener_;
  base::UniqueFd wake_read_;
  base::UniqueFd wake_write_;
  std::uint16_t port_ = 0;
  std::shared_ptr<void> tls_context_;  // SSL_CTX, kept opaque here

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  std::vector<ReceivedRequest> requests_;
  std::vector<std::unique_ptr<Connection>> connections_;
  std::thread acceptor_;
};

// A 127.0.0.1 port that refuses every connection while the object lives: bound, never
// listening, so no other socket can take it meanwhile.
class RefusingPort {
 public:
  RefusingPort();  // throws std::runtime_error when no port can be bound
  [[nodiscard]] std::uint16_t port() const { return port_; }
  [[nodiscard]] std::string url(std::string_view path = "/") const;

 private:
  base::UniqueFd socket_;
  std::uint16_t port_ = 0;
};

// A handler answering by exact request target from the table, and 404 for anything else.
[[nodiscard]] PageServer::Handler routes(std::map<std::string, Reply> table);

}  // namespace stowlet::test
