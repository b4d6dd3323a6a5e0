// The HTTP service: binds the listening socket, then runs the request loop that takes one
// complete request at a time from the HTTP server component, routes it by method and exact
// request target, access-logs it and hands the handler's response to the component, which
// sends it. Shared between the thread that runs the loop and the one that stops it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/ip/tcp.hpp>

#include "server/feed_file.hpp"
#include "http/message.hpp"
#include "server/page_fetcher.hpp"
#include "server/server_options.hpp"

namespace stowlet::http {
class HttpServer;
}

namespace stowlet::server {

class Server {
 public:
  // Resolves (address, port), binds the first resulting socket address that can be bound and
  // starts the component's thread. The error is the resolver's text (an empty address is a name
  // that is not found), the last bind error's text, or "no address found". Logs nothing.
  [[nodiscard]] static std::expected<std::shared_ptr<Server>, std::string> create(
      std::string address, std::uint16_t port, std::string private_token, std::string feed_token,
      std::filesystem::path feed_path, PageFetcher fetcher, ServerOptions options = {});

  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  ~Server();

  // Runs the request loop on the calling thread. Logs the two start-of-run records first;
  // returns once stop() has been called, every request queued before it has been answered and
  // the responses still going out have been sent or given up (after at most the transfer
  // time-out).
  void run();
  // Callable from any thread, before or during run(): places a stop marker behind the requests
  // already queued. Requests queued after it are not handled.
  void stop();

  // Requests received and waiting for the loop, stop markers included. For tests.
  [[nodiscard]] std::size_t queued_requests() const;

  // The socket address the listener is bound to (the actual port when 0 was asked for).
  [[nodiscard]] boost::asio::ip::tcp::endpoint local_endpoint() const;
  // "/feed/" followed by the feed token: the one target at which the feed is served.
  [[nodiscard]] const std::string& feed_path() const { return feed_path_; }

  // Picks the handler by method and exact request target and lets it build the response.
  [[nodiscard]] http::Response route(http::Request& request);
  // Whether the handler that route() picks for this head reads the request body: the form
  // endpoints, when the Content-Type passes their check.
  [[nodiscard]] static bool reads_body(const http::Request& request);

 private:
  struct Token {};

 public:
  Server(Token, std::string private_token, std::string feed_path, std::filesystem::path file,
         PageFetcher fetcher, std::unique_ptr<http::HttpServer> http);

 private:
  std::string private_token_;
  std::string feed_path_;
  std::unique_ptr<http::HttpServer> http_;
  FeedFile feed_file_;
  PageFetcher fetcher_;
};

}  // namespace stowlet::server
