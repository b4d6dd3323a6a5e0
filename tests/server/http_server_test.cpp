/*
 * Drives a real HttpServer over loopback sockets with RawClient, so that the bytes on the wire and
 * the closing of connections are what is checked. A test binds the server, lets a client send,
 * takes the queued request with next(), reads its body or leaves it, and sends an answer. Where
 * client and body reader depend on each other, the reading runs on a second thread. Time limits
 * and the connection cap are set small through ServerOptions before binding, so that they are
 * reached quickly.
 */
#include "server/http/http_server.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "support/http_client.hpp"

namespace stowlet::server::http {
namespace {

using namespace std::chrono;
using test::RawClient;

class HttpServerTest : public ::testing::Test {
 protected:
  // Port 0 lets the system pick a free port, which port() reads back. Must come before port() and
  // next(), as both go through server_.
  void bind(ServerOptions options = {}) {
    auto server = HttpServer::bind("127.0.0.1", 0, options);
    ASSERT_TRUE(server) << server.error();
    server_ = std::move(*server);
  }
  [[nodiscard]] std::uint16_t port() const { return server_->local_endpoint().port(); }

  // The next request, if one is queued within the time (next() itself would wait forever).
  std::optional<Exchange> next(milliseconds timeout = milliseconds(5000)) {
    // The steady clock keeps the wait right when the wall clock is set meanwhile.
    const auto deadline = steady_clock::now() + timeout;
    while (server_->queued() == 0 && steady_clock::now() < deadline) std::this_thread::sleep_for(milliseconds(2));
    if (server_->queued() == 0) return std::nullopt;
    return server_->next();
  }

  // Reads 7 bytes at a time by default, so "hello world" needs at least two reads. A read of 0
  // bytes is the end of the body, and a read error is handed on.
  static std::expected<std::string, std::error_code> read_all(Request& request, std::size_t step = 7) {
    std::string body;
    std::vector<char> buffer(step);
    // The bound makes a body that never ends fail the test instead of hanging it.
    for (int reads = 0; reads < 100000; ++reads) {
      auto got = request.body->read(buffer);
      if (!got) return std::unexpected(got.error());
      if (*got == 0) return body;
      body.append(buffer.data(), *got);
    }
    return std::unexpected(std::make_error_code(std::errc::value_too_large));
  }

  // A failed ASSERT here leaves only this helper; the calling test goes on.
  static void answer(Exchange& exchange, std::string text = "done") {
    auto response = Response::text(std::move(text));
    ASSERT_TRUE(exchange.send(response));
  }

  std::unique_ptr<HttpServer> server_;
};

TEST_F(HttpServerTest, ReadsBodiesOfEitherFramingAndKeepsTheConnection) {
  bind();
  const struct {
    int line;
    std::vector<std::string> pieces;  // sent one after another
    std::string body;
  } cases[] = {
      {__LINE__, {"POST /a HTTP/1.1\r\nContent-Length: 11\r\n\r\nhello world"}, "hello world"},
      {__LINE__, {"POST /a HTTP/1.1\r\nContent-Length: 11\r\n\r\nhel", "lo wo", "rld"}, "hello world"},
      {__LINE__,
       {"POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5;x=1\r\nhello\r\n6\r\n wo",
        "rld\r\n0\r\nX-Trailer: t\r\n\r\n"},
       "hello world"},
      {__LINE__, {"POST /a HTTP/1.1\r\n\r\n"}, ""},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.line);
    RawClient client(port());
    client.send(row.pieces[0]);
    auto exchange = next();
    ASSERT_TRUE(exchange);
    // The reader needs its own thread, since it waits for pieces that the loop below has yet to
    // send.
    auto reader = std::async(std::launch::async, [&] { return read_all(exchange->request()); });
    for (std::size_t i = 1; i < row.pieces.size(); ++i) {
      // The pause lets the server see the pieces one by one rather than merged into one.
      std::this_thread::sleep_for(milliseconds(20));
      client.send(row.pieces[i]);
    }
    const auto body = reader.get();
    ASSERT_TRUE(body) << body.error().message();
    EXPECT_EQ(*body, row.body);
    // The field sent after the last chunk must not turn up among the headers.
    EXPECT_EQ(exchange->request().header("X-Trailer"), nullptr);
    answer(*exchange);
    exchange.reset();
    ASSERT_TRUE(client.read_response());
    // A second request on the same socket is understood only if the first body was consumed to its
    // exact end.
    client.send("GET /again HTTP/1.1\r\n\r\n");
    auto again = next();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->request().target, "/again");
  }
}

TEST_F(HttpServerTest, ContinueGoesOutOnlyWhenTheBodyIsRead) {
  bind();
  RawClient reading(port());
  reading.send("POST /a HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n");
  auto exchange = next();
  ASSERT_TRUE(exchange);
  // While nobody reads the body, 100 ms must pass without an interim answer.
  EXPECT_FALSE(reading.read_response(false, milliseconds(100)));
  // On a thread of its own, because the read ends only after the client has seen the interim
  // answer and sent "body".
  auto reader = std::async(std::launch::async, [&] { return read_all(exchange->request()); });
  const auto interim = reading.read_response();
  ASSERT_TRUE(interim);
  EXPECT_EQ(interim->raw, "HTTP/1.1 100 Continue\r\n\r\n");
  reading.send("body");
  EXPECT_EQ(reader.get().value_or("failed"), "body");
  answer(*exchange);
  exchange.reset();
  EXPECT_EQ(reading.read_response().value_or(test::HttpResponse{}).status, 200);

  RawClient refused(port());
  // Written with a capital C this time; the request must be queued all the same.
  refused.send("POST /a HTTP/1.1\r\nExpect: 100-Continue\r\nContent-Length: 4\r\n\r\n");
  auto unread = next();
  ASSERT_TRUE(unread);
  auto response = Response::text("no");
  response.status = 415;
  ASSERT_TRUE(unread->send(response));
  unread.reset();
  // Had a 100 Continue gone out, it would be read here in place of the 415.
  const auto final_answer = refused.read_response();
  ASSERT_TRUE(final_answer);
  EXPECT_EQ(final_answer->status_line, "HTTP/1.1 415 Unsupported Media Type");
  // The body was never read, so the connection cannot carry another request.
  EXPECT_TRUE(refused.closed_by_server());
}

TEST_F(HttpServerTest, UnreadBodyStillLetsTheClientReadTheAnswer) {
  bind();
  RawClient client(port());
  client.send("POST /a HTTP/1.1\r\nContent-Length: 2000000\r\n\r\n" + std::string(100000, 'x'));
  auto exchange = next();
  ASSERT_TRUE(exchange);
  auto response = Response::text("too large");
  response.status = 413;
  ASSERT_TRUE(exchange->send(response));
  exchange.reset();
  // Closing a socket with unread input makes TCP send a reset, which can destroy an answer still
  // under way. These further bytes provoke that case.
  client.send(std::string(100000, 'y'));
  const auto answer = client.read_response();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status_line, "HTTP/1.1 413 Payload Too Large");
  EXPECT_TRUE(client.closed_by_server());
}

TEST_F(HttpServerTest, StalledBodyFailsTheRead) {
  ServerOptions options;
  options.stall_timeout = milliseconds(200);
  bind(options);
  RawClient client(port());
  client.send("POST /a HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc");
  auto exchange = next();
  ASSERT_TRUE(exchange);
  const auto body = read_all(exchange->request());
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error(), std::errc::timed_out);
  exchange.reset();
  EXPECT_TRUE(client.closed_by_server());
}

TEST_F(HttpServerTest, ClientClosingMidBodyFailsTheRead) {
  bind();
  RawClient client(port());
  client.send("POST /a HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc");
  // Ends the stream after 3 of the 10 bytes; the read must report an error, not a short body as if
  // it were whole.
  client.shutdown_send();
  auto exchange = next();
  ASSERT_TRUE(exchange);
  EXPECT_FALSE(read_all(exchange->request()));
}

TEST_F(HttpServerTest, SilentAndSlowConnectionsAreClosed) {
  ServerOptions options;
  options.head_timeout = milliseconds(300);
  options.keep_alive_timeout = milliseconds(300);
  bind(options);

  RawClient silent(port());
  EXPECT_TRUE(silent.closed_by_server(milliseconds(3000)));

  // One byte every 50 ms never completes a head within the time-out.
  RawClient trickling(port());
  const std::string head = "GET / HTTP/1.1\r\nX-Padding: " + std::string(200, 'p') + "\r\n\r\n";
  bool closed = false;
  // The head has 231 bytes, over 11 seconds at this pace, so the 300 ms limit strikes early unless
  // each byte were to restart it.
  for (std::size_t i = 0; i < head.size() && !closed; ++i) {
    trickling.send(head.substr(i, 1));
    closed = trickling.closed_by_server(milliseconds(50));
  }
  EXPECT_TRUE(closed);
  // An unfinished head is never handed out as a request.
  EXPECT_EQ(server_->queued(), 0u);

  RawClient idle(port());
  idle.send("GET / HTTP/1.1\r\n\r\n");
  auto exchange = next();
  ASSERT_TRUE(exchange);
  answer(*exchange);
  exchange.reset();
  ASSERT_TRUE(idle.read_response());
  EXPECT_TRUE(idle.closed_by_server(milliseconds(3000)));
}

TEST_F(HttpServerTest, AtTheCapTheLongestWaitingConnectionMakesRoom) {
  ServerOptions options;
  options.max_connections = 4;
  bind(options);
  EXPECT_EQ(server_->connection_cap(), 4u);
  std::vector<std::unique_ptr<RawClient>> idle;
  for (int i = 0; i < 4; ++i) {
    idle.push_back(std::make_unique<RawClient>(port()));
    std::this_thread::sleep_for(milliseconds(20));  // a clear order of waiting
  }
  RawClient fresh(port());
  fresh.send("GET / HTTP/1.1\r\n\r\n");
  auto exchange = next();
  ASSERT_TRUE(exchange);
  answer(*exchange);
  exchange.reset();
  EXPECT_TRUE(fresh.read_response());
  // The first to connect has waited longest, so it is the one that gave way to the fifth
  // connection.
  EXPECT_TRUE(idle.front()->closed_by_server(milliseconds(2000)));
}

}  // namespace
}  // namespace stowlet::server::http
