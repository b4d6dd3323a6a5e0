// The HTTP service: binds the listening socket, then runs the HTTP server component's event
// loop, which hands every complete request to the route table below. A route answers at once,
// on the loop, or (an add, which fetches a page and saves the feed) runs as work on a request
// worker; either way the response is access-logged before it goes out. Shared between the
// thread that runs the loop and the one that stops it.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include "feed/store.hpp"
#include "http/answer.hpp"
#include "http/bind_error.hpp"
#include "http/message.hpp"
#include "server/compressed_feed.hpp"
#include "server/page_fetcher.hpp"
#include "server/server_options.hpp"

namespace stowlet::http {
class HttpServer;
}

namespace stowlet::server {

class Server {
 public:
  // Resolves (address, port), binds the first resulting socket address that can be bound and
  // starts the request workers. The error says which step failed and why (http::BindError);
  // nothing is logged. `compress` makes the feed's gzip form (server/gzip.hpp's gzip when empty).
  [[nodiscard]] static std::expected<std::shared_ptr<Server>, http::BindError> create(
      std::string address, std::uint16_t port, std::string private_token, std::string feed_token,
      std::filesystem::path feed_path, PageFetcher fetcher, ServerOptions options = {}, Compressor compress = {});

  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  ~Server();

  // Runs the event loop on the calling thread. Logs the two start-of-run records first;
  // returns once stop() has been called and every request received before it has been
  // answered: adds still fetching finish (a fetch within its deadline), and responses still
  // going out are sent or given up (within the send time-outs).
  void run();
  // Callable from any thread, before or during run(): no request received after it is handled,
  // and the fetches of adds in progress are told to stop (their readable copies end).
  void stop();

  // The socket address the listener is bound to (the actual port when 0 was asked for).
  [[nodiscard]] boost::asio::ip::tcp::endpoint local_endpoint() const;
  // "/feed/" followed by the feed token: the one target at which the feed is served.
  [[nodiscard]] const std::string& feed_path() const { return feed_path_; }

 private:
  struct Token {};

  // Whether a route reads the request body: a form, when the Content-Type passes the form
  // intake's check (otherwise the refusal needs no body).
  enum class Body { None, Form };
  // Whether a route's handler answers at once, on the event loop, or may return work.
  enum class Runs { Now, AsWork };
  // How the raw request target is compared with the route's, byte for byte: whole, or as what
  // comes before a query ("?...") that the handler reads.
  enum class Match { Exact, QueryAllowed };
  struct Route {
    std::string_view method;
    std::string target;
    Match match;
    Body body;
    Runs runs;
    std::function<http::Answer(const http::Request&)> handle;
  };

  // The feed token: the part of feed_path() after "/feed/", kept nowhere else.
  [[nodiscard]] std::string_view feed_token() const;
  [[nodiscard]] const Route* find_route(const http::Request& request) const;
  [[nodiscard]] bool reads_body(const http::Request& request) const;
  [[nodiscard]] http::Answer dispatch(const http::Request& request) const;

 public:
  Server(Token, std::string private_token, std::string feed_token, std::filesystem::path file, PageFetcher fetcher,
         Compressor compress);

 private:
  std::string private_token_;
  std::string feed_path_;
  // Before the store, which tells it of every save.
  CompressedFeed compressed_;
  feed::Store store_;
  PageFetcher fetcher_;
  std::stop_source stopping_;
  std::vector<Route> routes_;
  // Last: the component's event loop and workers reach everything above.
  std::unique_ptr<http::HttpServer> http_;
};

}  // namespace stowlet::server
