// One accepted connection of the HTTP server component, driven by the component's event loop
// (run by one thread at a time: the component's, or the loop's while it waits): it
// reads and checks a request head (answering 400, 417, 431 and 505 itself), reads the body when
// the handler would read it, queues the complete request, writes the response the loop hands
// back, and then waits for the next head, lingers or closes. While the request is queued the
// connection belongs to the loop: it reads the request and starts the response on its own
// thread, and in the common case (the whole response fits the socket, the connection stays
// open with nothing more buffered) it also starts the read of the next head there, so that a
// response needs nothing more of the event loop. The event loop's sweeps look at the connection
// only under its hand-over mutex.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "http/connection_owner.hpp"
#include "http/message.hpp"
#include "http/request_body.hpp"
#include "http/request_parser.hpp"
#include "http/response_writer.hpp"

namespace stowlet::http {

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  using Clock = std::chrono::steady_clock;

  Connection(ConnectionOwner& owner, boost::asio::ip::tcp::socket socket);
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // --- on the thread that runs the event loop ---

  // Starts reading the first request head.
  void start();
  // Goes on with a started response (start_response said Continue), unless the
  // connection took another step since `step`.
  void carry_on(std::uint64_t step);
  // Closes the socket at once; reports closed().
  void close();
  // Acts on a passed deadline: a head or body that did not arrive in time, a stalled send, the
  // end of lingering.
  void expire_if_due(Clock::time_point now);
  // Since when it has been waiting for a request head, if it is; only such a connection may
  // be closed to make room for a new one.
  [[nodiscard]] std::optional<Clock::time_point> waiting_since() const;

  // --- on the loop's thread while the request is queued (start_response also in the event
  // loop, for a response the loop handed over under load) ---

  [[nodiscard]] Request& request() { return request_; }

  enum class Handoff {
    Done,        // sent, response_done reported, the next head will be read
    Continue,    // the event loop must call carry_on(step)
    NotWaiting,  // the connection was closed meanwhile; nothing was written
  };
  // Writes the response to the queued request as far as the socket takes it now, on the
  // calling thread. `step` receives what carry_on needs.
  [[nodiscard]] Handoff start_response(Response response, std::uint64_t& step);

 private:
  enum class State { ReadingHead, ReadingBody, Queued, Writing, AnsweringError, Lingering, Closed };

  void close_now();
  void set_state(State state, Clock::time_point deadline);
  void begin_head(Clock::duration first_byte_timeout);
  void parse_head();
  void read_head();
  void head_complete();
  void begin_body();
  void parse_body();
  void read_body();
  void fail_body(std::error_code error);
  void enqueue();
  void write();
  void finish_write(std::error_code error);
  void answer_error(std::uint16_t status, std::string_view text);
  void linger();
  void drain();
  void progress();
  // A completion handler that calls `handler(connection, results...)` only while the connection
  // is still at the step it is in now.
  template <typename Handler>
  auto in_step(Handler handler);

  // Held by the loop thread while it writes and re-arms the connection, and by the event loop
  // where it acts on a connection other than the one whose completion it runs (sweeps,
  // making room, shutting down).
  mutable std::mutex handoff_mutex_;
  ConnectionOwner& owner_;
  const Options& options_;
  boost::asio::ip::tcp::socket socket_;
  std::optional<boost::asio::ip::tcp::endpoint> remote_;
  boost::beast::flat_buffer buffer_;
  Request request_;
  BufferedBody body_;
  std::optional<RequestParser> parser_;
  std::optional<ResponseWriter> writer_;
  std::string error_answer_;
  std::error_code write_error_;  // of a write the loop began

  State state_ = State::ReadingHead;
  // Bumped on every change of state: a completion that finds another step has lost its turn.
  // Atomic because a completion cancelled by a sweep may still look at it in the event loop
  // while the loop's thread already sends the response and moves it on.
  std::atomic<std::uint64_t> step_{0};
  Clock::time_point deadline_{};
  Clock::time_point transfer_deadline_{};  // of the body read or the response write
  Clock::time_point waiting_since_{};
  bool head_started_ = false;
  bool skipped_empty_line_ = false;
  bool line_checked_ = false;
  bool persistent_ = false;
  bool broken_ = false;  // out of step with the client: no further request can follow
};

}  // namespace stowlet::http
