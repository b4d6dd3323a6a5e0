// One accepted connection of the HTTP server component, driven by the component's event loop
// alone: it feeds what it receives to a RequestReader, answers the heads that reader refuses
// (400, 417, 431, 505) itself, has the body read when the owner's handler would read it,
// dispatches the complete request, writes the response that comes back, and then reads the
// next head, lingers or closes. It reads nothing more while a request waits for its answer, so
// answers go out in request order.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "http/connection_owner.hpp"
#include "http/message.hpp"
#include "http/internal/request_reader.hpp"
#include "http/internal/response_writer.hpp"

namespace stowlet::http {

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  using Clock = std::chrono::steady_clock;

  Connection(ConnectionOwner& owner, boost::asio::ip::tcp::socket socket);
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Starts reading the first request head.
  void start();
  // The dispatched request, complete with its body; the owner may read and change it until it
  // responds.
  [[nodiscard]] Request& request() { return request_; }
  // Writes the response to the dispatched request. Dropped when the connection has closed
  // since (a time-out, the component closing).
  void respond(Response response);
  // The component is stopping: a request the socket already holds whole is still answered
  // (and any complete ones pipelined behind it); a partial one, or none, closes the connection.
  // A connection waiting for or writing an answer closes after it.
  void stop_reading();
  // Closes the socket at once; reports closed().
  void close();
  // The share of the body budget it waited for has been taken for it: the body is read now.
  void budget_granted();
  // The owner's dispatch is done with the body: its storage and its share of the budget go
  // back now, whether the answer comes at once or from work.
  void release_body();
  // Whether a deadline of its current step has passed.
  [[nodiscard]] bool due(Clock::time_point now) const;
  // Acts on a passed deadline: a head or body that did not arrive in time, a stalled send, the
  // end of lingering.
  void expire_if_due(Clock::time_point now);
  // How readily it can be closed to make room for a new connection, the lesser first: one
  // that lingers after its last answer, by how long it has, then one that waits for a request
  // head, by how long it has. None while a request is under way.
  struct Room {
    bool waiting_for_head = false;
    Clock::time_point since{};
    auto operator<=>(const Room&) const = default;
  };
  [[nodiscard]] std::optional<Room> makes_room() const;

 private:
  enum class State { ReadingHead, AwaitingBudget, ReadingBody, Dispatched, Writing, AnsweringError, Lingering, Closed };

  void set_state(State state, Clock::time_point deadline);
  void begin_head(Clock::duration first_byte_timeout);
  // What has been received and not yet taken by the reader.
  [[nodiscard]] std::string_view received() const;
  void parse_head();
  void read_head();
  void head_complete();
  void begin_body();
  void take_body_share();
  void start_body();
  void refuse_body(Unavailable reason);
  void parse_body();
  void read_body();
  void fail_body(std::error_code error);
  void dispatch();
  void take_available();
  void write();
  void finish_write(std::error_code error);
  void answer_error(std::uint16_t status, std::string_view text);
  void close_when_stopping();
  void linger();
  void drain();
  // Drops what has arrived, without copying it: false at the end of the stream or on an error.
  [[nodiscard]] bool discard_received();
  void progress();
  // A completion handler that calls `handler(connection, results...)` only while the connection
  // is still at the step it is in now.
  template <typename Handler>
  auto in_step(Handler handler);

  ConnectionOwner& owner_;
  const Options& options_;
  boost::asio::ip::tcp::socket socket_;
  std::optional<boost::asio::ip::tcp::endpoint> remote_;
  boost::beast::flat_buffer buffer_;
  Request request_;
  std::optional<RequestReader> reader_;
  std::optional<ResponseWriter> writer_;
  std::string error_answer_;
  // The share of the body budget the current request's body holds.
  std::size_t body_reserved_ = 0;
  // The limit of the body being read, as the owner set it for its request.
  std::size_t body_limit_ = 0;

  State state_ = State::ReadingHead;
  // Bumped on every change of state: a completion that finds another step has lost its turn.
  std::uint64_t step_ = 0;
  Clock::time_point deadline_{};
  Clock::time_point transfer_deadline_{};  // of the body read or the response write
  Clock::time_point waiting_since_{};      // since it has waited for a head, or lingered
  bool head_started_ = false;
  bool persistent_ = false;
  bool broken_ = false;   // out of step with the client: no further request can follow
  bool closing_ = false;  // the response being written is the last on this connection
};

}  // namespace stowlet::http
