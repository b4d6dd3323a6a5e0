#include "http/http_server.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/http_client.hpp"

namespace stowlet::http {
namespace {

using namespace std::chrono;
using test::RawClient;

class HttpServerTest : public ::testing::Test {
 protected:
  void bind(Options options = {}, Hooks hooks = {}) {
    auto server = HttpServer::bind("127.0.0.1", 0, options, std::move(hooks));
    ASSERT_TRUE(server) << server.error();
    server_ = std::move(*server);
  }
  [[nodiscard]] std::uint16_t port() const { return server_->local_endpoint().port(); }

  // The next request, if one is queued within the time (next() itself would wait forever).
  std::optional<Exchange> next(milliseconds timeout = milliseconds(5000)) {
    const auto deadline = steady_clock::now() + timeout;
    while (server_->queued() == 0 && steady_clock::now() < deadline) std::this_thread::sleep_for(milliseconds(2));
    if (server_->queued() == 0) return std::nullopt;
    return server_->next();
  }

  static std::expected<std::string, std::error_code> read_all(Request& request, std::size_t step = 7) {
    std::string body;
    std::vector<char> buffer(step);
    for (int reads = 0; reads < 1000000; ++reads) {
      auto got = request.body->read(buffer);
      if (!got) return std::unexpected(got.error());
      if (*got == 0) return body;
      body.append(buffer.data(), *got);
    }
    return std::unexpected(std::make_error_code(std::errc::value_too_large));
  }

  static void answer(Exchange& exchange, std::string text = "done", std::uint16_t status = 200) {
    auto response = Response::text(std::move(text));
    response.status = status;
    exchange.send(std::move(response));
  }

  std::unique_ptr<HttpServer> server_;
};

TEST_F(HttpServerTest, ReadsBodiesOfEitherFramingBeforeQueueingAndKeepsTheConnection) {
  bind();
  const struct {
    int line;
    std::vector<std::string> pieces;  // sent one after another
    std::string body;
  } cases[] = {
      {__LINE__, {"POST /a HTTP/1.1\r\nHost: h\r\nContent-Length: 11\r\n\r\nhello world"}, "hello world"},
      {__LINE__, {"POST /a HTTP/1.1\r\nHost: h\r\nContent-Length: 11\r\n\r\nhel", "lo wo", "rld"}, "hello world"},
      {__LINE__,
       {"POST /a HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n5;x=1\r\nhello\r\n6\r\n wo",
        "rld\r\n0\r\nX-Trailer: t\r\n\r\n"},
       "hello world"},
      {__LINE__, {"POST /a HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: Chunked\r\n\r\n0\r\n\r\n"}, ""},
      {__LINE__, {"POST /a HTTP/1.1\r\nHost: h\r\n\r\n"}, ""},
      // One empty line before the request line is ignored.
      {__LINE__, {"\r\nPOST /a HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\n\r\nok"}, "ok"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.line);
    RawClient client(port());
    for (std::size_t i = 0; i < row.pieces.size(); ++i) {
      client.send(row.pieces[i]);
      if (i + 1 < row.pieces.size()) {
        std::this_thread::sleep_for(milliseconds(20));
        EXPECT_EQ(server_->queued(), 0u);  // not before the body is complete
      }
    }
    auto exchange = next();
    ASSERT_TRUE(exchange);
    const auto body = read_all(exchange->request());
    ASSERT_TRUE(body) << body.error().message();
    EXPECT_EQ(*body, row.body);
    EXPECT_EQ(exchange->request().header("X-Trailer"), nullptr);
    answer(*exchange);
    exchange.reset();
    ASSERT_TRUE(client.read_response());
    client.send("GET /again HTTP/1.1\r\nHost: h\r\n\r\n");
    auto again = next();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->request().target, "/again");
  }
}

TEST_F(HttpServerTest, ContinueGoesOutOnlyForABodyTheHandlerReads) {
  Hooks hooks;
  hooks.reads_body = [](const Request& request) { return request.target == "/read"; };
  bind({}, std::move(hooks));
  RawClient reading(port());
  reading.send("POST /read HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n");
  const auto interim = reading.read_response();
  ASSERT_TRUE(interim);
  EXPECT_EQ(interim->raw, "HTTP/1.1 100 Continue\r\n\r\n");
  EXPECT_EQ(server_->queued(), 0u);
  reading.send("body");
  auto exchange = next();
  ASSERT_TRUE(exchange);
  EXPECT_EQ(read_all(exchange->request()).value_or("failed"), "body");
  answer(*exchange);
  exchange.reset();
  EXPECT_EQ(reading.read_response().value_or(test::HttpResponse{}).status, 200);

  RawClient refused(port());
  refused.send("POST /skip HTTP/1.1\r\nHost: h\r\nExpect: 100-Continue\r\nContent-Length: 4\r\n\r\n");
  auto unread = next();
  ASSERT_TRUE(unread);
  EXPECT_FALSE(read_all(unread->request()));
  answer(*unread, "no", 415);
  unread.reset();
  const auto final_answer = refused.read_response();
  ASSERT_TRUE(final_answer);
  EXPECT_EQ(final_answer->status_line, "HTTP/1.1 415 Unsupported Media Type");
  // The body was never read, so the connection cannot carry another request.
  EXPECT_TRUE(refused.closed_by_server());
}

TEST_F(HttpServerTest, BodyReadingStopsAtTheLimitAndTheClientStillGetsTheAnswer) {
  Options options;
  options.body_limit = 1001;
  bind(options);
  RawClient client(port());
  client.send("POST /a HTTP/1.1\r\nHost: h\r\nContent-Length: 2000000\r\n\r\n" + std::string(100000, 'x'));
  auto exchange = next();
  ASSERT_TRUE(exchange);
  EXPECT_EQ(read_all(exchange->request()), std::string(1001, 'x'));
  answer(*exchange, "too large", 413);
  exchange.reset();
  client.send(std::string(100000, 'y'));
  const auto response = client.read_response();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status_line, "HTTP/1.1 413 Payload Too Large");
  EXPECT_TRUE(client.closed_by_server());
}

TEST_F(HttpServerTest, BodyThatCannotBeReadIsQueuedWithItsErrorAndEndsTheConnection) {
  Options options;
  options.stall_timeout = milliseconds(200);
  bind(options);
  const std::string chunked = "POST /a HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n";
  const struct {
    int line;
    std::string request;
    bool half_close;
    std::errc error;
  } cases[] = {
      {__LINE__, "POST /a HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\nabc", false, std::errc::timed_out},
      // Chunk extension, chunk-size line and trailer that never end: bounded by the head limit.
      {__LINE__, chunked + "1;" + std::string(40000, 'e'), false, std::errc::message_size},
      {__LINE__, chunked + std::string(40000, '0'), false, std::errc::message_size},
      {__LINE__, chunked + "0\r\nX-T: " + std::string(40000, 't'), false, std::errc::message_size},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.line);
    RawClient client(port());
    client.send(row.request);
    auto exchange = next();
    ASSERT_TRUE(exchange);
    const auto body = read_all(exchange->request());
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error(), row.error) << body.error().message();
    answer(*exchange, "failed", 500);
    exchange.reset();
    const auto response = client.read_response();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 500);
    EXPECT_TRUE(client.closed_by_server());
  }

  RawClient leaving(port());
  leaving.send("POST /a HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\nabc");
  leaving.shutdown_send();
  auto exchange = next();
  ASSERT_TRUE(exchange);
  EXPECT_FALSE(read_all(exchange->request()));
}

TEST_F(HttpServerTest, AmbiguousFramingIsRefusedAndNothingBehindItRuns) {
  bind();
  const std::string smuggled = "GET /smuggled HTTP/1.1\r\nHost: h\r\n\r\n";
  const std::string cases[] = {
      "Transfer-Encoding: identity\r\nContent-Length: 5\r\n",
      "Transfer-Encoding: gzip\r\n",
      "Transfer-Encoding: xchunked\r\n",
      "Transfer-Encoding: chunked, chunked\r\n",
      "Transfer-Encoding: chunked, gzip\r\n",
      "Transfer-Encoding: gzip, chunked\r\n",
      "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n",
      "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n",
      "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n",
  };
  for (const auto& framing : cases) {
    SCOPED_TRACE(framing);
    RawClient client(port());
    client.send("POST /a HTTP/1.1\r\nHost: h\r\n" + framing + "\r\n0\r\n\r\n" + smuggled);
    const auto response = client.read_response();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status_line, "HTTP/1.1 400 Bad Request");
    EXPECT_TRUE(client.closed_by_server());
    EXPECT_EQ(server_->queued(), 0u);
  }
  RawClient old(port());
  old.send("POST /a HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + smuggled);
  const auto response = old.read_response();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status_line, "HTTP/1.0 400 Bad Request");
  EXPECT_EQ(server_->queued(), 0u);
}

TEST_F(HttpServerTest, LifetimeTokenIsReleasedAfterTheLastByte) {
  bind();
  RawClient client(port());
  client.send("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
  auto exchange = next();
  ASSERT_TRUE(exchange);
  // More than loopback socket buffers hold while the client reads nothing.
  auto response = Response::text(std::string(32 << 20, 'z'));
  auto token = std::make_shared<int>(0);
  const std::weak_ptr<int> watch = token;
  response.lifetime = std::move(token);
  exchange->send(std::move(response));
  exchange.reset();
  std::this_thread::sleep_for(milliseconds(200));
  EXPECT_FALSE(watch.expired());
  const auto received = client.read_response();
  ASSERT_TRUE(received);
  EXPECT_EQ(received->body.size(), std::size_t{32} << 20);
  for (int i = 0; i < 500 && !watch.expired(); ++i) std::this_thread::sleep_for(milliseconds(2));
  EXPECT_TRUE(watch.expired());
  EXPECT_TRUE(server_->wait_for_sends(milliseconds(1000)));
}

TEST_F(HttpServerTest, SilentAndSlowConnectionsAreClosed) {
  Options options;
  options.head_timeout = milliseconds(300);
  options.keep_alive_timeout = milliseconds(300);
  bind(options);

  RawClient silent(port());
  EXPECT_TRUE(silent.closed_by_server(milliseconds(3000)));

  // One byte every 50 ms never completes a head within the time-out.
  RawClient trickling(port());
  const std::string head = "GET / HTTP/1.1\r\nHost: h\r\nX-Padding: " + std::string(200, 'p') + "\r\n\r\n";
  bool closed = false;
  for (std::size_t i = 0; i < head.size() && !closed; ++i) {
    trickling.send(head.substr(i, 1));
    closed = trickling.closed_by_server(milliseconds(50));
  }
  EXPECT_TRUE(closed);
  EXPECT_EQ(server_->queued(), 0u);

  RawClient idle(port());
  idle.send("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
  auto exchange = next();
  ASSERT_TRUE(exchange);
  answer(*exchange);
  exchange.reset();
  ASSERT_TRUE(idle.read_response());
  EXPECT_TRUE(idle.closed_by_server(milliseconds(3000)));
}

TEST_F(HttpServerTest, AtTheCapTheLongestWaitingConnectionMakesRoom) {
  Options options;
  options.max_connections = 4;
  bind(options);
  EXPECT_EQ(server_->connection_cap(), 4u);
  std::vector<std::unique_ptr<RawClient>> idle;
  for (int i = 0; i < 4; ++i) {
    idle.push_back(std::make_unique<RawClient>(port()));
    std::this_thread::sleep_for(milliseconds(20));  // a clear order of waiting
  }
  RawClient fresh(port());
  fresh.send("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
  auto exchange = next();
  ASSERT_TRUE(exchange);
  answer(*exchange);
  exchange.reset();
  EXPECT_TRUE(fresh.read_response());
  EXPECT_TRUE(idle.front()->closed_by_server(milliseconds(2000)));
}

}  // namespace
}  // namespace stowlet::http
