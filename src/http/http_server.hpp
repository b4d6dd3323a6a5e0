// The HTTP server component: a listening socket and the event loop that owns every connection.
//
// Threads. One thread, the one that calls run(), runs the event loop: it accepts, reads heads
// and complete bodies under the limits, answers what the component answers itself, hands each
// complete request to the owner's dispatch, and writes every response. Dispatch either answers
// at once, on the loop (it must not wait for the network, the disk or a lock held for long), or
// returns work, which runs on one of Options::request_workers threads; the work's response
// comes back to the loop in one post, and no other thread ever touches a connection. A
// connection reads its next request only once its answer is out, so answers go out in request
// order on each connection, while other connections go on being served.
//
// Bounds. Request bodies share one budget of bytes (Options::body_budget); at most
// Options::max_waiting_work pieces of work wait for a worker; a stop refuses the work that has
// not started, lets the running work finish, and gives every answer still owed at most
// Options::stop_send_grace to go out. What is refused is answered by the owner's refuse hook.
//
//   auto server = HttpServer::bind("127.0.0.1", 8001, options, hooks);
//   (*server)->run();  // until stop(), from any thread, and the answers still owed
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <list>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>

#include "http/answer.hpp"
#include "http/bind_error.hpp"
#include "http/connection_owner.hpp"
#include "http/message.hpp"
#include "http/options.hpp"

namespace stowlet::http {

// What the component asks of its owner. All of them run on the event loop.
struct Hooks {
  // Whether the handler of this complete head reads its body: only then is the body read (and
  // "100 Continue" sent) before dispatch; otherwise it stays on the wire, the request's body is
  // Unread and the connection ends after the response. Unset: every body is read.
  std::function<bool(const Request&)> reads_body;
  // The most this request's body may hold, when its handler allows more (or less) than
  // Options::body_limit. Unset: Options::body_limit for every request.
  std::function<std::size_t(const Request&)> body_limit;
  // Answers a complete request: a response now, or work for a request worker. The request's
  // head stays as it is until the response has been written, its body only until dispatch
  // returns; work must not use the request.
  std::function<Answer(Request&)> dispatch;
  // The response to `request` is about to be written (also when its connection has closed
  // meanwhile and it will not be).
  std::function<void(const Request&, const Response&)> responding;
  // A response could not be sent completely; the error says why.
  std::function<void(const std::error_code&)> send_failed;
  // A handler threw instead of answering, on the loop or as work; `what` says what it threw.
  // The request is answered 500 without a body.
  std::function<void(const Request&, std::string_view what)> handler_failed;
  // The answer to a request the component refuses (its body unread for BodyBudget). Unset: an
  // empty 503 with Retry-After.
  std::function<Response(const Request&, Unavailable)> unavailable;
};

class HttpServer final : private ConnectionOwner {
 public:
  // Resolves (address, port) and listens on the first socket address that can be bound; see
  // BindError for the failures. Starts the request workers, and ignores SIGPIPE process-wide
  // unless the process handles it. Connections wait in the listen queue until run().
  [[nodiscard]] static std::expected<std::unique_ptr<HttpServer>, BindError> bind(const std::string& address,
                                                                                  std::uint16_t port,
                                                                                  const Options& options, Hooks hooks);

  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;
  // Only once run() has returned, or when it never ran.
  ~HttpServer();

  // Runs the event loop on the calling thread. Returns after stop(), once every request
  // received before it has been answered (work included) and every connection has closed; each
  // of those steps is bounded by its time-out. At most once.
  void run();
  // Any thread, before or during run(). The listener closes: connections waiting in its queue
  // are taken in first, and every request the sockets already hold whole is still answered;
  // nothing received later is read.
  void stop();

  [[nodiscard]] const boost::asio::ip::tcp::endpoint& local_endpoint() const { return local_endpoint_; }
  [[nodiscard]] const Options& options() const override { return options_; }
  // The cap on open connections in force: the option, lowered to fit the descriptor limit.
  [[nodiscard]] std::size_t connection_cap() const { return connection_cap_; }

 private:
  struct Token {};

 public:
  HttpServer(Token, const Options& options, Hooks hooks);

 private:
  // ConnectionOwner
  [[nodiscard]] bool reads_body(const Request& request) const override;
  [[nodiscard]] std::size_t body_limit(const Request& request) const override;
  void dispatch(std::shared_ptr<Connection> connection) override;
  void refuse(std::shared_ptr<Connection> connection, Unavailable reason) override;
  [[nodiscard]] bool reserve_body(const std::shared_ptr<Connection>& connection, std::size_t bytes) override;
  void release_body(Connection& connection, std::size_t bytes) override;
  void response_done(const std::error_code& error) override;
  void closed(Connection& connection) override;
  [[nodiscard]] bool stopping() const override { return stopping_; }

  void respond(const std::shared_ptr<Connection>& connection, Response response);
  void start_work(std::shared_ptr<Connection> connection, Work work);
  void run_work(std::shared_ptr<Connection> connection, Work work);
  void work_done(const std::shared_ptr<Connection>& connection, Response response);
  Response failed_handler(const Request& request, const std::exception_ptr& thrown);
  void grant_waiting_bodies();
  void add_connection(boost::asio::ip::tcp::socket socket);
  void accept_next();
  bool make_room();
  void sweep();
  void expire_due();
  void begin_stop();
  void finish_if_done();

  // Declared first so that it is destroyed last: every socket and timer below belongs to it.
  boost::asio::io_context io_{1};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_guard_;
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::steady_timer sweep_timer_;
  boost::asio::steady_timer expiry_timer_;  // the next batch of due_
  boost::asio::steady_timer accept_retry_timer_;
  Options options_;
  Hooks hooks_;
  std::size_t connection_cap_;
  boost::asio::ip::tcp::endpoint local_endpoint_;

  // Event-loop state.
  std::unordered_set<Connection*> connections_;
  // Work running on a worker, and work waiting for one, in arrival order.
  std::size_t running_work_ = 0;
  std::deque<std::pair<std::shared_ptr<Connection>, Work>> waiting_work_;
  // Bytes of the body budget taken, and the connections waiting for a share, in arrival order,
  // each found in line at once when it gives up its place: a flood of bodies can keep
  // thousands waiting, and they tend to give up together.
  std::size_t body_bytes_reserved_ = 0;
  using BudgetLine = std::list<std::pair<std::shared_ptr<Connection>, std::size_t>>;
  BudgetLine budget_waiters_;
  std::unordered_map<Connection*, BudgetLine::iterator> budget_places_;
  // Connections whose deadline the last sweep found passed and that have yet to be acted on, a
  // batch at a time.
  std::deque<std::shared_ptr<Connection>> due_;
  bool accept_paused_ = false;
  bool stopping_ = false;

  std::size_t workers_count_;
  // The request workers. Declared last so that it is destroyed (and joined) first, while what
  // its jobs refer to still exists; by then run() has returned and no job is left.
  boost::asio::thread_pool workers_;
};

}  // namespace stowlet::http
