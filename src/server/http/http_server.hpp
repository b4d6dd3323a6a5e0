// The HTTP server component: a listening socket, one thread of its own that accepts
// connections, reads and parses request heads and queues complete ones in arrival order, and
// the queue from which the request loop takes them. The loop answers each request through an
// Exchange, which hands the connection back when it goes out of scope.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "server/http/message.hpp"
#include "server/server_options.hpp"

namespace stowlet::server::http {

class Connection;

// One request taken from the queue, with the means to answer it.
class Exchange {
 public:
  explicit Exchange(std::shared_ptr<Connection> connection);
  Exchange(Exchange&&) noexcept = default;
  Exchange& operator=(Exchange&&) = delete;
  ~Exchange();  // hands the connection back to the component

  [[nodiscard]] Request& request();
  // Writes the response; the error is the I/O error that stopped it. Call at most once.
  [[nodiscard]] std::expected<void, std::error_code> send(Response& response);

 private:
  std::shared_ptr<Connection> connection_;
};

class HttpServer {
 public:
  // Resolves (address, port) and listens on the first socket address that can be bound. The
  // error is the resolver's text (an empty address is a name that is not found), the last bind
  // error's text, or "no address found" when the name resolved to nothing. Starts the
  // component's thread.
  [[nodiscard]] static std::expected<std::unique_ptr<HttpServer>, std::string> bind(
      const std::string& address, std::uint16_t port, const ServerOptions& options);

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

  [[nodiscard]] const boost::asio::ip::tcp::endpoint& local_endpoint() const { return local_endpoint_; }
  [[nodiscard]] const ServerOptions& options() const { return options_; }
  // The cap on open connections in force: the option, lowered to fit the descriptor limit.
  [[nodiscard]] std::size_t connection_cap() const { return connection_cap_; }

  // --- for Connection, on the component's thread ---
  void enqueue(std::shared_ptr<Connection> connection);
  void forget(Connection& connection);

 private:
  struct Token {};

 public:
  HttpServer(Token, boost::asio::ip::tcp::acceptor::protocol_type protocol, const ServerOptions& options);

 private:
  void accept_next();
  bool close_longest_waiting();
  void sweep();

  // Declared first so that it is destroyed last: every socket and timer below belongs to it.
  boost::asio::io_context io_{1};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::steady_timer sweep_timer_;
  boost::asio::steady_timer accept_retry_timer_;
  ServerOptions options_;
  std::size_t connection_cap_;
  boost::asio::ip::tcp::endpoint local_endpoint_;

  // Component-thread state.
  std::list<Connection*> connections_;
  bool accept_paused_ = false;
  bool closing_ = false;

  std::mutex queue_mutex_;
  std::condition_variable queue_ready_;
  std::deque<std::shared_ptr<Connection>> queue_;  // null: a stop marker
  std::atomic<std::size_t> queue_length_{0};        // queue_.size(), readable without the mutex

  std::thread thread_;
};

}  // namespace stowlet::server::http
