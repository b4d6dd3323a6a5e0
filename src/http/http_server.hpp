// The HTTP server component: a listening socket and an event loop that accepts connections,
// reads and checks requests (bodies included, when the handler would read them), queues
// complete ones in arrival order and writes the responses; and the queue from which the request
// loop takes them. The loop answers each request through an Exchange and never waits for the
// response to go out.
//
// Exactly one thread runs the event loop at a time, and which one is decided under the queue's
// mutex: while the request loop waits in next() with nothing queued, its own thread runs it, so
// that in the common case one thread reads, handles and writes a request, as a single-process
// server would; while the request loop is busy, the component's thread takes it over (after at
// most about two TAKEOVER_INTERVALs), and it gives it back once a request it queued wakes the
// loop. A handler that takes seconds therefore holds no socket back.
//
//   auto server = HttpServer::bind("127.0.0.1", 8001, options, hooks);
//   while (auto exchange = (*server)->next()) exchange->send(handle(exchange->request()));
//   (*server)->wait_for_sends(options.transfer_timeout);
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_set>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "http/connection_owner.hpp"
#include "http/message.hpp"
#include "http/options.hpp"

namespace stowlet::http {

// How the component asks its user what it cannot know itself. Both run on the thread that runs its event
// loop.
struct Hooks {
  // Whether the handler of this complete head reads its body: only then is the body read (and
  // "100 Continue" sent) before the request is queued; otherwise it stays on the wire and the
  // connection ends after the response. Unset: every body is read.
  std::function<bool(const Request&)> reads_body;
  // A response could not be sent completely; the error says why.
  std::function<void(const std::error_code&)> send_failed;
};

class HttpServer;

// One request taken from the queue, with the means to answer it.
class Exchange {
 public:
  Exchange(std::shared_ptr<Connection> connection, HttpServer& server);
  Exchange(Exchange&&) noexcept = default;
  Exchange& operator=(Exchange&&) = delete;
  ~Exchange();  // a request never answered ends its connection

  [[nodiscard]] Request& request();
  // Hands the response to the component, which sends it; returns at once. At most once.
  void send(Response response);

 private:
  std::shared_ptr<Connection> connection_;
  HttpServer* server_;
};

class HttpServer final : private ConnectionOwner {
 public:
  // Resolves (address, port) and listens on the first socket address that can be bound. The
  // error is the resolver's text (an empty address is a name that is not found), the last bind
  // error's text, or "no address found" when the name resolved to nothing. Starts the
  // component's thread, and ignores SIGPIPE process-wide unless the process handles it.
  [[nodiscard]] static std::expected<std::unique_ptr<HttpServer>, std::string> bind(const std::string& address,
                                                                                     std::uint16_t port,
                                                                                     const Options& options,
                                                                                     Hooks hooks = {});

  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;
  // Closes the listener and every connection and joins the component's thread.
  ~HttpServer();

  // The next queued request, waiting as long as needed; nothing once a stop marker is taken.
  [[nodiscard]] std::optional<Exchange> next();
  // Queues a stop marker behind the requests already queued. Any thread.
  void stop();
  // Requests (and stop markers) waiting in the queue. Any thread.
  [[nodiscard]] std::size_t queued();
  // Waits until every response handed over has been sent or has failed, for at most `limit`;
  // false when some are still going.
  bool wait_for_sends(std::chrono::milliseconds limit);

  [[nodiscard]] const boost::asio::ip::tcp::endpoint& local_endpoint() const { return local_endpoint_; }
  [[nodiscard]] const Options& options() const override { return options_; }
  // The cap on open connections in force: the option, lowered to fit the descriptor limit.
  [[nodiscard]] std::size_t connection_cap() const { return connection_cap_; }

 private:
  struct Token {};

 public:
  HttpServer(Token, boost::asio::ip::tcp::acceptor::protocol_type protocol, const Options& options, Hooks hooks);

 private:
  friend class Exchange;
  // Sends the response, starting on the calling (loop) thread and leaving to the event loop only
  // what the socket did not take at once; without one, the connection is closed.
  void hand_over(std::shared_ptr<Connection> connection, std::optional<Response> response);
  // Writes what the socket takes now, on the calling thread, and has the event loop
  // (`on_component`: the calling thread runs it) carry on with the rest.
  void start_response(std::shared_ptr<Connection> connection, Response response, bool on_component);

  // ConnectionOwner
  [[nodiscard]] bool reads_body(const Request& request) const override;
  void queue(std::shared_ptr<Connection> connection) override;
  void response_done(const std::error_code& error) override;
  void closed(Connection& connection) override;

  void accept_next();
  bool close_longest_waiting();
  void sweep();
  // The component's thread: runs the event loop whenever the request loop has been away from it
  // for a TAKEOVER_INTERVAL, and sleeps while nothing comes in.
  void run_component();

  // Declared first so that it is destroyed last: every socket and timer below belongs to it.
  boost::asio::io_context io_{1};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::steady_timer sweep_timer_;
  boost::asio::steady_timer accept_retry_timer_;
  Options options_;
  Hooks hooks_;
  std::size_t connection_cap_;
  boost::asio::ip::tcp::endpoint local_endpoint_;

  // Event-loop state: touched only by the thread that runs the event loop.
  std::unordered_set<Connection*> connections_;
  bool accept_paused_ = false;
  bool closing_ = false;

  std::mutex queue_mutex_;
  std::condition_variable queue_ready_;
  std::deque<std::shared_ptr<Connection>> queue_;  // null: a stop marker
  // Who runs the event loop, and what the component's thread needs to decide whether to take it
  // over; all under queue_mutex_.
  enum class Leader { None, Component, Loop };
  Leader leader_ = Leader::None;
  bool loop_in_next_ = false;
  std::chrono::steady_clock::time_point loop_left_at_{};
  std::uint64_t taken_ = 0;  // requests the loop took
  bool component_asleep_ = false;  // waits with no time-out: must be woken
  bool shutting_down_ = false;
  std::condition_variable component_wake_;

  // Responses handed over and not yet sent or failed.
  std::mutex sends_mutex_;
  std::condition_variable sends_done_;
  std::size_t sends_in_flight_ = 0;

  std::thread thread_;
};

}  // namespace stowlet::http
