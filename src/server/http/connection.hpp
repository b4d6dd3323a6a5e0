// One accepted connection of the HTTP server component. Its thread of ownership changes hands:
// the component's thread reads and parses each request head (and answers 400, 417, 431 and
// 505 itself); the request loop then reads the body and writes the response synchronously and
// hands the connection back, which waits for the next head, lingers or closes. At any moment
// exactly one thread touches the socket, the buffer and the parser; the hand-overs go through
// the request queue's mutex one way and through the io_context the other.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <system_error>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "server/http/message.hpp"
#include "server/http/request_parser.hpp"
#include "server/server_options.hpp"

namespace stowlet::server::http {

class HttpServer;

class Connection : public std::enable_shared_from_this<Connection>, public BodyReader {
 public:
  using Clock = std::chrono::steady_clock;

  Connection(HttpServer& server, boost::asio::ip::tcp::socket socket);
  ~Connection() override;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // --- on the component's thread ---

  // Starts reading the first request head.
  void start();
  // Closes the socket at once; pending operations end with operation_aborted.
  void close();
  // Closes the connection when it has waited past its deadline for a head, for the client to
  // take an error answer, or while lingering.
  void close_if_expired(Clock::time_point now);
  // Since when it has been waiting for a request head, if it is; only such a connection may
  // be closed to make room for a new one.
  [[nodiscard]] std::optional<Clock::time_point> waiting_since();

  std::list<Connection*>::iterator registration;

  // --- on the request loop's thread, while the loop holds the connection ---

  [[nodiscard]] Request& request() { return request_; }
  // Writes the response with the component's headers and framing.
  [[nodiscard]] std::expected<void, std::error_code> send(Response& response);
  // Hands the connection back to the component: it waits for the next request when the
  // exchange allows that, and lingers or closes otherwise.
  void finish();

  // BodyReader: the first read sends "100 Continue" when the client is waiting for it.
  [[nodiscard]] std::expected<std::size_t, std::error_code> read(std::span<char> buffer) override;

 private:
  enum class State { WaitingForHead, Queued, AnsweringError, Lingering, Closed };
  enum class Next { AwaitHead, Linger, Close };

  void await_head(Clock::duration first_byte_timeout);
  void prepare_for_head(Clock::duration first_byte_timeout);
  void parse_head();
  void read_head();
  void dispatch();
  void answer_error(std::uint16_t status, std::string_view text);
  void linger();
  void drain();
  void resume(Next next);
  std::unexpected<std::error_code> fail_read(std::error_code error);

  HttpServer& server_;
  boost::asio::ip::tcp::socket socket_;
  std::optional<boost::asio::ip::tcp::endpoint> remote_;
  boost::beast::flat_buffer buffer_;
  Request request_;
  std::optional<RequestParser> parser_;
  std::string error_answer_;

  // The loop starts the wait for a kept-alive connection's next head itself, so that a busy
  // loop does not have to wake the component's thread for every request. While it does, it
  // holds this mutex; the component's thread takes it where it looks at a connection from
  // outside that connection's own handlers (the deadline sweep, making room at the cap).
  std::mutex handback_mutex_;

  // Component-thread state (and the loop's, under handback_mutex_, while it hands back).
  State state_ = State::WaitingForHead;
  Clock::time_point deadline_{};
  Clock::time_point waiting_since_{};
  bool head_started_ = false;

  // Loop-thread state of the current exchange.
  bool persistent_ = false;
  bool expects_continue_ = false;
  bool broken_ = false;
  std::error_code read_error_;
  std::optional<Clock::time_point> body_started_;
};

}  // namespace stowlet::server::http
