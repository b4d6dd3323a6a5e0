/*
 * Drives an HttpServer over loopback sockets and checks framing, connection reuse, deadlines, caps
 * and shutdown from the client's side. The fixture runs the event loop on its own thread, and its
 * dispatch hook either answers there through `now_` or queues a Pending whose promise the test
 * thread fulfils, so a test decides when a request finishes. The usual path is bind(), send() on a
 * RawClient, next(), answer() and read_response(). The queue is shared between the threads under
 * `mutex_`, and stop() has to answer what is left in it before joining the loop.
 */
#include "http/http_server.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "support/http_client.hpp"
#include "support/log_capture.hpp"

namespace stowlet::http {
namespace {

using namespace std::chrono;
using test::RawClient;

// The steady clock, moved on by the tests: a deadline passes without waiting for it.
struct MovedClock {
  // Real time plus the offset: the clock still runs between jumps, so a jump that stops short of a
  // deadline must leave room for the real time a test spends.
  static std::chrono::steady_clock::time_point now() {
    return std::chrono::steady_clock::now() + nanoseconds(offset.load());
  }
  // Nothing sets the offset back, so jumps add up over the tests of one process. A test can count
  // on the time passed since its own connections were made, not on the offset's value.
  static void advance(nanoseconds by) { offset += by.count(); }
  // Atomic because the test thread moves it while the server may be reading the clock on the loop
  // thread.
  static inline std::atomic<std::int64_t> offset{0};
};

// A request the component dispatched, held on a request worker until the test answers it.
struct Pending {
  Request request;  // a copy, as dispatched
  // Can be fulfilled once; a second set_value() throws. If it is destroyed unfulfilled, the work
  // blocked on its future gets a broken_promise exception in place of a response.
  std::promise<Response> answer;
};

// Runs the component's event loop on a thread of its own. Every dispatched request becomes
// work that waits for the test's answer (next() and answer()), unless `now_` answers it at
// once on the loop.
class HttpServerTest : public ::testing::Test {
 protected:
  // Also covers a test that an ASSERT ended early: destroying `loop_` while it is still joinable
  // would terminate the process.
  ~HttpServerTest() override { stop(); }

  void bind(Options options = {}, std::function<bool(const Request&)> reads_body = {}) {
    // A limit of 0 is replaced by 1 MiB (1048576 bytes), so a test that is not about the limit can
    // pass 0.
    if (options.body_limit == 0) options.body_limit = 1 << 20;
    Hooks hooks;
    hooks.reads_body = std::move(reads_body);
    // The hook gets a copy, so assigning `body_limit_` after bind() has no effect. `now_` is
    // different: it is looked up through `this` at each dispatch.
    hooks.body_limit = body_limit_;
    // Runs on the loop thread and must not block there, or every other connection would stand
    // still. It queues the request and returns work that does the blocking on a request worker.
    hooks.dispatch = [this](Request& request) -> Answer {
      ++dispatched_;
      if (now_) return now_(request);
      auto pending = std::make_shared<Pending>();
      pending->request = request;
      // The future has to be taken before the push: `pending` is moved away there, and the test
      // may take and answer the request as soon as the lock is released.
      auto answered = pending->answer.get_future();
      {
        std::lock_guard lock(mutex_);
        pending_.push_back(std::move(pending));
      }
      arrived_.notify_all();
      // get() changes the future, hence the mutable lambda, and leaves it without a state, so this
      // work can run only once. It blocks its worker until answer() is called.
      return Work([answered = std::move(answered)]() mutable { return answered.get(); });
    };
    // Port 0 lets the system pick a free port, which port() then reports, so tests running side by
    // side do not collide.
    auto server = HttpServer::bind("127.0.0.1", 0, options, std::move(hooks));
    ASSERT_TRUE(server) << server.error().text();
    server_ = std::move(*server);
    loop_ = std::thread([this] { server_->run(); });
  }
  // The order matters: ask the loop to stop, release the work it waits for, join the thread, and
  // only then destroy the server that run() is using. A second call finds `server_` null and
  // returns.
  void stop() {
    if (!server_) return;
    server_->stop();
    // Work still waiting for the test would hold the stop up.
    for (auto taken = next(milliseconds(0)); taken; taken = next(milliseconds(0))) answer(*taken, "left", 500);
    // A test may have joined the loop already, and joining a second time would throw.
    if (loop_.joinable()) loop_.join();
    server_.reset();
  }
  [[nodiscard]] std::uint16_t port() const { return server_->local_endpoint().port(); }

  // The next dispatched request still to be answered, if one comes within the time.
  std::shared_ptr<Pending> next(milliseconds timeout = milliseconds(5000)) {
    std::unique_lock lock(mutex_);
    // The predicate is tested before the first wait, so a request that came in earlier is not
    // missed, and a spurious wake-up goes back to waiting. When time runs out the result is null,
    // which tests also use to show that nothing was dispatched.
    if (!arrived_.wait_for(lock, timeout, [this] { return !pending_.empty(); })) return nullptr;
    auto pending = std::move(pending_.front());
    pending_.pop_front();
    return pending;
  }
  [[nodiscard]] std::size_t waiting() {
    std::lock_guard lock(mutex_);
    return pending_.size();
  }

  static void answer(Pending& pending, std::string text = "done", std::uint16_t status = 200) {
    auto response = Response::text(std::move(text));
    response.status = status;
    // Wakes the worker blocked in get(). The server sends the response some time after this
    // returns, so a test has to read it from the client to know that it went out.
    pending.answer.set_value(std::move(response));
  }

  // Null before bind() and again after stop(), which is how stop() knows whether there is anything
  // to do.
  std::unique_ptr<HttpServer> server_;
  std::thread loop_;
  std::function<Answer(Request&)> now_;                    // set before bind(), or never: the loop reads it
  std::function<std::size_t(const Request&)> body_limit_;  // the same
  // Counts each call of the fixture's hook, whether `now_` answers or the request is queued.
  // Atomic, as the loop counts and the test reads.
  std::atomic<int> dispatched_{0};
  // Guards `pending_`, which the loop fills and the test thread empties.
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<std::shared_ptr<Pending>> pending_;
};

// In the chunked row the chunks of 5 and 6 bytes join into the 11 of "hello world": the extension
// ";x=1" is dropped and the second chunk is split across two sends. The trailer is read past but
// does not show up among the request's headers.
TEST_F(HttpServerTest, ReadsBodiesOfEitherFramingBeforeDispatchAndKeepsTheConnection) {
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
        // A short wait for something that must not happen. It also keeps the pieces apart, so the
        // server has time to take in each one before the next is sent.
        EXPECT_FALSE(next(milliseconds(20)));  // not before the body is complete
      }
    }
    auto pending = next();
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->request.body_status, BodyStatus::Complete);
    EXPECT_EQ(pending->request.body, row.body);
    EXPECT_EQ(pending->request.header("X-Trailer"), nullptr);
    answer(*pending);
    const auto response = client.read_response();
    ASSERT_TRUE(response);
    // An HTTP/1.1 connection persists by default, so staying open is said by leaving the header
    // out.
    EXPECT_EQ(response->header("Connection"), std::nullopt);
    // A second request on the same connection shows that the body was consumed to its exact end:
    // one byte too many or too few would spoil this request line.
    client.send("GET /again HTTP/1.1\r\nHost: h\r\n\r\n");
    auto again = next();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->request.target, "/again");
    answer(*again);
  }
}

// The `reads_body` hook is asked once the head is in. For "/read" the server sends the interim 100
// and waits for the body; for "/skip" it dispatches at once with the body unread, and the final
// status takes the place of the 100.
TEST_F(HttpServerTest, ContinueGoesOutOnlyForABodyTheHandlerReads) {
  bind({}, [](const Request& request) { return request.target == "/read"; });
  RawClient reading(port());
  reading.send("POST /read HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n");
  const auto interim = reading.read_response();
  ASSERT_TRUE(interim);
  EXPECT_EQ(interim->raw, "HTTP/1.1 100 Continue\r\n\r\n");
  // The interim answer comes from the server itself, while the request still waits for its body.
  EXPECT_EQ(dispatched_, 0);
  reading.send("body");
  auto pending = next();
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->request.body, "body");
  answer(*pending);
  // Without an answer this compares a default response's status, so the test fails there instead
  // of reading an empty optional.
  EXPECT_EQ(reading.read_response().value_or(test::HttpResponse{}).status, 200);

  RawClient refused(port());
  refused.send("POST /skip HTTP/1.1\r\nHost: h\r\nExpect: 100-Continue\r\nContent-Length: 4\r\n\r\n");
  // The four announced bytes are never sent, so this would time out if the server waited for a
  // body that the hook declined.
  auto unread = next();
  ASSERT_TRUE(unread);
  EXPECT_EQ(unread->request.body_status, BodyStatus::Unread);
  answer(*unread, "no", 415);
  const auto final_answer = refused.read_response();
  ASSERT_TRUE(final_answer);
  EXPECT_EQ(final_answer->status_line, "HTTP/1.1 415 Unsupported Media Type");
  // The body was never read, so the connection cannot carry another request, and says so.
  EXPECT_EQ(final_answer->header("Connection"), "close");
  EXPECT_TRUE(refused.closed_by_server());
}

// The limit is inclusive and holds for both framings: "/big" takes 3000 bytes and refuses 3001,
// whether the size comes from Content-Length or from a chunk. The route's own value counts even
// above the general limit of 1000.
TEST_F(HttpServerTest, ARouteMayHaveABodyLimitOfItsOwn) {
  Options options;
  options.body_limit = 1000;
  body_limit_ = [](const Request& request) -> std::size_t { return request.target == "/big" ? 3000 : 1000; };
  bind(options);
  const struct {
    int line;
    std::string target;
    std::size_t size;
    bool chunked;
    BodyStatus status;
  } cases[] = {
      {__LINE__, "/big", 3000, false, BodyStatus::Complete},  {__LINE__, "/big", 3000, true, BodyStatus::Complete},
      {__LINE__, "/big", 3001, false, BodyStatus::OverLimit}, {__LINE__, "/big", 3001, true, BodyStatus::OverLimit},
      {__LINE__, "/a", 1001, false, BodyStatus::OverLimit},   {__LINE__, "/a", 1000, true, BodyStatus::Complete},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    RawClient client(port());
    const std::string body(c.size, 'x');
    // The chunked form carries the whole body in one chunk, with its size in hexadecimal: 3000 is
    // written as bb8.
    client.send(
        c.chunked
            ? fmt::format("POST {} HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n{:x}\r\n{}\r\n0\r\n\r\n",
                          c.target, c.size, body)
            : fmt::format("POST {} HTTP/1.1\r\nHost: h\r\nContent-Length: {}\r\n\r\n{}", c.target, c.size, body));
    auto pending = next();
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->request.body_status, c.status);
    // A body over the limit is handed over empty, not cut off at the limit, so a handler cannot
    // take a part for the whole.
    EXPECT_EQ(pending->request.body.size(), c.status == BodyStatus::Complete ? c.size : 0);
    answer(*pending);
    EXPECT_TRUE(client.read_response());
  }
}

TEST_F(HttpServerTest, BodyReadingStopsAtTheLimitAndTheClientStillGetsTheAnswer) {
  Options options;
  options.body_limit = 1000;
  bind(options);
  // The last size that fits and the first that does not. Both requests are still dispatched, and
  // the status tells the handler which case it has.
  for (const std::size_t size : {std::size_t{1000}, std::size_t{1001}}) {
    SCOPED_TRACE(size);
    RawClient exact(port());
    exact.send(
        fmt::format("POST /a HTTP/1.1\r\nHost: h\r\nContent-Length: {}\r\n\r\n{}", size, std::string(size, 'x')));
    auto pending = next();
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->request.body_status, size == 1000 ? BodyStatus::Complete : BodyStatus::OverLimit);
    EXPECT_EQ(pending->request.body.size(), size == 1000 ? size : 0);
    answer(*pending);
    EXPECT_TRUE(exact.read_response());
  }
  RawClient client(port());
  // Two million bytes are declared but only 100000 sent, so the dispatch below shows that the
  // server decides without waiting for the rest.
  client.send("POST /a HTTP/1.1\r\nHost: h\r\nContent-Length: 2000000\r\n\r\n" + std::string(100000, 'x'));
  auto pending = next();
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->request.body_status, BodyStatus::OverLimit);
  answer(*pending, "too large", 413);
  // The client goes on sending after the refusal. Closing a socket with unread input can make TCP
  // send a reset, which may destroy an answer still on its way; reading the 413 after this send
  // checks that it survives.
  client.send(std::string(100000, 'y'));
  const auto response = client.read_response();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status_line, "HTTP/1.1 413 Payload Too Large");
  EXPECT_EQ(response->header("Connection"), "close");
  EXPECT_TRUE(client.closed_by_server());
}

TEST_F(HttpServerTest, BodyThatCannotBeReadIsDispatchedWithItsErrorAndEndsTheConnection) {
  Options options;
  // Measured on the real clock here, so it is kept far below the five seconds next() waits. It
  // ends the first row, where 3 of 10 body bytes arrive and then nothing more.
  options.stall_timeout = milliseconds(200);
  bind(options);
  const std::string chunked = "POST /a HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n";
  const struct {
    int line;
    std::string request;
    std::errc error;
  } cases[] = {
      {__LINE__, "POST /a HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\nabc", std::errc::timed_out},
      // Chunk extension, chunk-size line and trailer that never end: bounded by the head limit.
      {__LINE__, chunked + "1;" + std::string(40000, 'e'), std::errc::message_size},
      {__LINE__, chunked + std::string(40000, '0'), std::errc::message_size},
      {__LINE__, chunked + "0\r\nX-T: " + std::string(40000, 't'), std::errc::message_size},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.line);
    RawClient client(port());
    client.send(row.request);
    auto pending = next();
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->request.body_status, BodyStatus::Failed);
    // The error tells the handler why the body is missing: silence gives timed_out, while framing
    // text that grows without end gives message_size, although no body limit was passed.
    EXPECT_EQ(pending->request.body_error, row.error) << pending->request.body_error.message();
    answer(*pending, "failed", 500);
    const auto response = client.read_response();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 500);
    EXPECT_EQ(response->header("Connection"), "close");
    EXPECT_TRUE(client.closed_by_server());
  }

  RawClient leaving(port());
  leaving.send("POST /a HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\nabc");
  // Closes the sending half after 3 of 10 bytes. The other seven can never come, so the request is
  // dispatched as failed; which error it carries is not checked.
  leaving.shutdown_send();
  auto pending = next();
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->request.body_status, BodyStatus::Failed);
  answer(*pending);
}

// If the length of a body can be read in two ways, the bytes behind it may be taken for a second
// request. Each of these framings is therefore answered with 400 by the server itself, and the
// connection closes without looking further.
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
    // "0\r\n\r\n" is a complete empty chunked body. A server that accepted the framing as chunked
    // would reach the GET behind it and dispatch it, which the count at the end would show.
    client.send("POST /a HTTP/1.1\r\nHost: h\r\n" + framing + "\r\n0\r\n\r\n" + smuggled);
    const auto response = client.read_response();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status_line, "HTTP/1.1 400 Bad Request");
    EXPECT_EQ(response->header("Connection"), "close");
    EXPECT_TRUE(client.closed_by_server());
  }
  // HTTP/1.0 does not define chunked coding, so even a single plain "chunked" is refused. The
  // answer's status line repeats the request's version.
  RawClient old(port());
  old.send("POST /a HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + smuggled);
  const auto response = old.read_response();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status_line, "HTTP/1.0 400 Bad Request");
  EXPECT_TRUE(old.closed_by_server());
  // Checked once for all the cases: neither a POST nor a GET behind one got as far as dispatch.
  EXPECT_EQ(dispatched_, 0);
}

// HTTP/1.1 stays open unless the client says close, and HTTP/1.0 closes unless it asks for
// keep-alive. Options in a list are compared without regard to case, so "keep-alive, Close"
// closes. Requests the server refuses itself, with 400 or 417, close as well.
TEST_F(HttpServerTest, ConnectionHeaderSaysWhetherTheConnectionStaysOpen) {
  now_ = [](Request& request) -> Answer {
    auto response = Response::text("ok");
    if (request.target == "/304") {
      // Starts again from an empty response, since a 304 has no body and the text set above must
      // not leave a length behind.
      response = Response{};
      response.status = 304;
    }
    return response;
  };
  bind();
  const struct {
    int line;
    std::string request;
    std::optional<std::string> connection;  // the header's value in the answer
    bool stays_open;
  } cases[] = {
      {__LINE__, "GET / HTTP/1.1\r\nHost: h\r\n\r\n", std::nullopt, true},
      {__LINE__, "GET / HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n", "close", false},
      {__LINE__, "GET / HTTP/1.1\r\nHost: h\r\nConnection: keep-alive, Close\r\n\r\n", "close", false},
      {__LINE__, "GET / HTTP/1.1\r\nHost: h\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n\r\n", "close", false},
      {__LINE__, "GET / HTTP/1.0\r\n\r\n", "close", false},
      {__LINE__, "GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", "keep-alive", true},
      {__LINE__, "GET / HTTP/1.1\r\n\r\n", "close", false},                          // 400: no Host
      {__LINE__, "GET / HTTP/1.1\r\nHost: h\r\nExpect: x\r\n\r\n", "close", false},  // 417
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.line);
    RawClient client(port());
    client.send(row.request);
    const auto response = client.read_response();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->header("Connection"), row.connection);
    // The header alone proves little, so the row is checked by use: either a second request is
    // answered on the same connection, or the server closes it.
    if (row.stays_open) {
      client.send(row.request);
      EXPECT_TRUE(client.read_response());
    } else {
      EXPECT_TRUE(client.closed_by_server());
    }
  }
  // RFC 9110 section 8.6: a 304 may carry no Content-Length but the full answer's.
  const auto not_modified = test::exchange(port(), "GET /304 HTTP/1.1\r\nHost: h\r\n\r\n");
  ASSERT_TRUE(not_modified);
  EXPECT_EQ(not_modified->status, 304);
  EXPECT_EQ(not_modified->header("Content-Length"), std::nullopt);
  EXPECT_EQ(not_modified->header("Transfer-Encoding"), std::nullopt);
}

// Without a TE field, HTTP/1.1 bodies are chunked from 32768 bytes on, so 32767 still goes out
// with Content-Length. TE can turn this either way: "chunked" makes 100 bytes chunked, and
// "identity" keeps 200000 bytes whole. HTTP/1.0 is not chunked in any row, even when TE asks for
// it.
TEST_F(HttpServerTest, FramingFollowsVersionSizeAndTe) {
  // The target names the size of the body to answer with.
  now_ = [](Request& request) -> Answer {
    // Drops the leading slash, so "/100" answers with 100 bytes.
    return Response::text(std::string(std::stoul(request.target.substr(1)), 'x'));
  };
  bind();
  const struct {
    int line;
    std::size_t size;
    std::string_view version;
    std::string_view te;
    bool chunked;
  } cases[] = {
      {__LINE__, 32767, "1.1", "", false},
      {__LINE__, 32768, "1.1", "", true},
      {__LINE__, 200000, "1.1", "", true},
      {__LINE__, 200000, "1.0", "", false},
      {__LINE__, 0, "1.1", "", false},
      {__LINE__, 100, "1.1", "TE: trailers, chunked\r\n", true},
      {__LINE__, 100, "1.1", "TE: chunked;q=0\r\n", false},
      {__LINE__, 200000, "1.1", "TE: identity\r\n", false},
      {__LINE__, 200000, "1.1", "TE: identity;q=0.5, chunked;q=0.8\r\n", true},
      {__LINE__, 100, "1.0", "TE: chunked\r\n", false},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.line);
    // An HTTP/1.1 request without Host would be answered with 400 before the handler ran; HTTP/1.0
    // needs none.
    const std::string_view host = row.version == "1.1" ? "Host: h\r\n" : "";
    const auto response =
        test::exchange(port(), fmt::format("GET /{} HTTP/{}\r\n{}{}\r\n", row.size, row.version, host, row.te));
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status_line, fmt::format("HTTP/{} 200 OK", row.version));
    EXPECT_EQ(response->chunked, row.chunked);
    EXPECT_EQ(response->header("Content-Length").has_value(), !row.chunked);
    EXPECT_EQ(response->header_names().back(), row.chunked ? "Transfer-Encoding" : "Content-Length");
    // Compared inside EXPECT_TRUE so that a mismatch does not print up to 200000 characters twice.
    EXPECT_TRUE(response->body == std::string(row.size, 'x'));
  }
}

TEST_F(HttpServerTest, AnswersWhatItCannotParseItselfAndNeverLogsIt) {
  // Set up before bind(), so that records are captured from the server's start.
  test::LogCapture log("debug");
  bind();
  const struct {
    int line;
    std::string request;
    std::string_view status_line;
    std::string_view body;
  } cases[] = {
      {__LINE__, "GET / HTTP/2.0\r\n\r\n", "HTTP/1.1 505 HTTP Version Not Supported",
       "This server only supports HTTP versions 1.0 and 1.1"},
      {__LINE__, "GET / HTTP/1.2\r\n\r\n", "HTTP/1.1 505 HTTP Version Not Supported",
       "This server only supports HTTP versions 1.0 and 1.1"},
      {__LINE__, "GET /\r\n\r\n", "HTTP/1.1 400 Bad Request", ""},
      {__LINE__, "GET / HTTP/1.1\r\nHost: t\r\nNo colon here\r\n\r\n", "HTTP/1.1 400 Bad Request", ""},
      {__LINE__, "GET / HTTP/1.1\r\nHost: t\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n",
       "HTTP/1.1 400 Bad Request", ""},
      {__LINE__, "GET / HTTP/1.1\r\nHost: t\r\nExpect: 200-ok\r\n\r\n", "HTTP/1.1 417 Expectation Failed", ""},
      // RFC 9112 section 3.2: exactly one Host in an HTTP/1.1 request.
      {__LINE__, "GET / HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request", ""},
      {__LINE__, "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", "HTTP/1.1 400 Bad Request", ""},
      // A malformed request line is 400, whatever follows it.
      {__LINE__, "GET /a b HTTP/1.1\r\nHost: t\r\n\r\n", "HTTP/1.1 400 Bad Request", ""},
      {__LINE__, "GET / HTTP/1.1\nHost: t\n\n", "HTTP/1.1 400 Bad Request", ""},
      {__LINE__, "\r\n\r\nGET / HTTP/1.1\r\nHost: t\r\n\r\n", "HTTP/1.1 400 Bad Request", ""},
      {__LINE__, "GET / HTTP/1.0\r\nExpect: 200-ok\r\n\r\n", "HTTP/1.0 417 Expectation Failed", ""},
      {__LINE__, "GET / HTTP/1.1\r\nHost: t\r\nX: " + std::string(20000, 'x') + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large", ""},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.line);
    RawClient client(port());
    client.send(row.request);
    const auto response = client.read_response();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status_line, row.status_line);
    EXPECT_EQ(response->body, row.body);
    EXPECT_EQ(response->header_names().front(), "Server");
    EXPECT_TRUE(client.closed_by_server());
  }
  EXPECT_EQ(dispatched_, 0);
  // Joins the loop before the records are read, so that it cannot add one during the check below.
  stop();
  // Any record at debug level fails the test; records of other levels are let through.
  for (const auto& record : log.records()) EXPECT_FALSE(record.starts_with("DEBUG")) << record;
}

TEST_F(HttpServerTest, PipelinedRequestsAreAnsweredInOrder) {
  now_ = [](Request& request) -> Answer {
    auto response = Response::text("here");
    if (request.target != "/") response.status = 404;
    return response;
  };
  bind();
  RawClient client(port());
  // All four requests go out in one send, so the server has to find where each head ends and keep
  // the rest for later.
  client.send(
      "GET / HTTP/1.1\r\nHost: h\r\n\r\nGET /missing HTTP/1.1\r\nHost: h\r\n\r\nHEAD / HTTP/1.1\r\nHost: h\r\n\r\n"
      "GET /missing HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
  // The third answer is to a HEAD request. The reader has to be told, because such an answer may
  // announce a Content-Length although no body follows, and it would wait for those bytes.
  for (const auto& [status, to_head] : {std::pair{200, false}, {404, false}, {200, true}, {404, false}}) {
    const auto response = client.read_response(to_head);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, status);
  }
  EXPECT_TRUE(client.closed_by_server());
}

// While a request runs as work its connection is not read any further. That keeps the answers in
// order without a queue of finished ones: "/behind" is dispatched only after "/work" has been
// answered.
TEST_F(HttpServerTest, WorkHoldsOnlyItsOwnConnectionAndItsAnswersStayInOrder) {
  bind();
  RawClient slow(port());
  // A second request pipelined behind the one that runs as work.
  slow.send("GET /work HTTP/1.1\r\nHost: h\r\n\r\nGET /behind HTTP/1.1\r\nHost: h\r\n\r\n");
  auto work = next();
  ASSERT_TRUE(work);
  EXPECT_EQ(work->request.target, "/work");
  // Other connections are served meanwhile, by work of their own.
  for (int i = 0; i < 3; ++i) {
    RawClient other(port());
    other.send("GET /other HTTP/1.1\r\nHost: h\r\n\r\n");
    auto pending = next();
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->request.target, "/other");
    answer(*pending, "other");
    const auto response = other.read_response();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->body, "other");
  }
  // Nothing behind the waiting request was read.
  EXPECT_FALSE(next(milliseconds(50)));
  answer(*work, "first");
  auto behind = next();
  ASSERT_TRUE(behind);
  EXPECT_EQ(behind->request.target, "/behind");
  answer(*behind, "second");
  for (const std::string_view body : {"first", "second"}) {
    const auto response = slow.read_response();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->body, body);
  }
}

// A stop treats connections by what they have delivered: one with a complete request gets its
// answer, while one with no bytes or half a head is closed without any.
TEST_F(HttpServerTest, StopAnswersWhatWasReceivedAndWaitsForWork) {
  bind();
  RawClient working(port());
  working.send("GET /work HTTP/1.1\r\nHost: h\r\n\r\n");
  auto work = next();
  ASSERT_TRUE(work);
  RawClient idle(port());
  RawClient partial(port());
  partial.send("GET /partial HTTP/1.1\r\nHost:");
  // Gives the loop time to accept both connections and read the partial head, so the stop meets
  // them in the states the test is about.
  std::this_thread::sleep_for(milliseconds(50));
  // Not the fixture's stop(): that one joins the loop, which cannot end while "/work" is
  // unanswered, and the test could never answer it.
  server_->stop();
  EXPECT_TRUE(idle.closed_by_server());
  EXPECT_TRUE(partial.closed_by_server());
  answer(*work, "finished");
  const auto response = working.read_response();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->body, "finished");
  // The request did not ask for a close; the header is there because the server was stopping when
  // the answer was made.
  EXPECT_EQ(response->header("Connection"), "close");
  EXPECT_TRUE(working.closed_by_server());
  loop_.join();  // run() returned: nothing is left to answer
  EXPECT_EQ(dispatched_, 1);
}

// Does not use the fixture's bind(), which would start the loop at once. Here the clients connect
// while nobody accepts, so their requests wait in the system's buffers until run() is called on
// this very thread.
TEST_F(HttpServerTest, StopBeforeRunStillAnswersTheRequestsAlreadySent) {
  now_ = [](Request& request) -> Answer { return Response::text(request.target); };
  Hooks hooks;
  hooks.dispatch = now_;
  auto bound = HttpServer::bind("127.0.0.1", 0, {}, std::move(hooks));
  ASSERT_TRUE(bound) << bound.error().text();
  auto& server = **bound;
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < 3; ++i) {
    clients.push_back(std::make_unique<RawClient>(server.local_endpoint().port()));
    clients.back()->send(fmt::format("GET /{} HTTP/1.1\r\nHost: h\r\n\r\n", i));
  }
  // Two pipelined on one connection, and one that never completes.
  clients.push_back(std::make_unique<RawClient>(server.local_endpoint().port()));
  // "/3" and "/4" are complete, but the head of "/5" lacks its closing empty line. It must neither
  // be answered nor keep run() from returning.
  clients.back()->send("GET /3 HTTP/1.1\r\nHost: h\r\n\r\nGET /4 HTTP/1.1\r\nHost: h\r\n\r\nGET /5 HTTP/1.1\r\n");
  server.stop();
  server.run();  // returns once they are answered
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    // The first three answers come from connections of their own; answers 3 and 4 are both read
    // from the fourth connection, in the order sent.
    const auto response = clients[std::min(i, 3)]->read_response();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->body, fmt::format("/{}", i));
  }
  EXPECT_TRUE(clients[3]->closed_by_server());
}

TEST_F(HttpServerTest, LifetimeTokenIsReleasedAfterTheLastByte) {
  auto token = std::make_shared<int>(0);
  const std::weak_ptr<int> watch = token;
  // The token is moved out of the test's variable into the response, so the handler serves one
  // request only. From then on the server holds the sole owner, and `watch` shows when it lets go.
  now_ = [&token](Request&) -> Answer {
    // More than loopback socket buffers hold while the client reads nothing.
    auto response = Response::text(std::string(32 << 20, 'z'));
    response.lifetime = std::move(token);
    return response;
  };
  bind();
  RawClient client(port());
  client.send("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
  // The client has read nothing yet, so the 32 MiB cannot all have left and the token must still
  // be alive.
  std::this_thread::sleep_for(milliseconds(200));
  EXPECT_FALSE(watch.expired());
  const auto received = client.read_response();
  ASSERT_TRUE(received);
  EXPECT_EQ(received->body.size(), std::size_t{32} << 20);
  // The client may have the last byte before the loop has dropped the response, so this polls for
  // about a second (500 times 2 ms) instead of checking once.
  for (int i = 0; i < 500 && !watch.expired(); ++i) std::this_thread::sleep_for(milliseconds(2));
  EXPECT_TRUE(watch.expired());
}

TEST_F(HttpServerTest, SilentAndSlowConnectionsAreClosedAtTheirDeadlines) {
  Options options;
  options.now = MovedClock::now;
  bind(options);
  // Each deadline is looked at on the next sweep, at most MAX_SWEEP_INTERVAL later.
  const auto swept = MAX_SWEEP_INTERVAL * 3;

  RawClient silent(port());
  RawClient trickling(port());
  const std::string head = "GET / HTTP/1.1\r\nHost: h\r\nX-Padding: " + std::string(200, 'p') + "\r\n\r\n";
  trickling.send(head.substr(0, 10));
  // Taken in (and their deadlines set) before the clock moves.
  std::this_thread::sleep_for(milliseconds(100));
  // Three seconds short of the limit, which leaves room for the real time spent here. The next
  // jump of three seconds, added to the real time already passed, takes both connections over it.
  MovedClock::advance(HEAD_TIMEOUT - seconds(3));
  EXPECT_FALSE(silent.closed_by_server(swept));
  // A server that restarted the deadline at every read would keep this connection open past the
  // next jump.
  trickling.send(head.substr(10, 10));
  // The head's time counts from its first byte, however the bytes trickle in.
  MovedClock::advance(seconds(3));
  EXPECT_TRUE(silent.closed_by_server(swept));
  EXPECT_TRUE(trickling.closed_by_server(swept));
  EXPECT_EQ(dispatched_, 0);

  // The same two steps for a connection between requests: it has been answered once and now falls
  // under the keep-alive limit.
  RawClient idle(port());
  idle.send("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
  auto pending = next();
  ASSERT_TRUE(pending);
  answer(*pending);
  ASSERT_TRUE(idle.read_response());
  std::this_thread::sleep_for(milliseconds(100));  // waiting for its next request by now
  MovedClock::advance(KEEP_ALIVE_TIMEOUT - seconds(3));
  EXPECT_FALSE(idle.closed_by_server(swept));
  MovedClock::advance(seconds(3));
  EXPECT_TRUE(idle.closed_by_server(swept));
}

// A connection that lingers after its last answer goes first, then the one that has waited
// longest for a request head.
TEST_F(HttpServerTest, AtTheCapALingeringThenTheLongestWaitingConnectionMakesRoom) {
  Options options;
  options.max_connections = 4;
  // Longer than the test lasts, so the lingering connection does not end by itself and its closing
  // can be put down to the cap.
  options.linger_timeout = seconds(30);
  bind(options);
  EXPECT_EQ(server_->connection_cap(), 4u);
  RawClient lingering(port());
  lingering.send("GET / HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
  auto first = next();
  ASSERT_TRUE(first);
  answer(*first);
  ASSERT_TRUE(lingering.read_response());
  std::vector<std::unique_ptr<RawClient>> idle;
  // Together with the lingering connection these three fill the cap of four. The first of them has
  // waited longest and stays at the front of the vector.
  for (int i = 0; i < 3; ++i) {
    idle.push_back(std::make_unique<RawClient>(port()));
    std::this_thread::sleep_for(milliseconds(20));  // a clear order of waiting
  }
  // In the first round the lingering connection has to go, although the front idle one has been
  // waiting for a request. In the second round it is the front idle one's turn. The new connection
  // must be served in both.
  for (const bool lingering_one : {true, false}) {
    SCOPED_TRACE(lingering_one);
    RawClient fresh(port());
    fresh.send("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
    auto pending = next();
    ASSERT_TRUE(pending);
    answer(*pending);
    EXPECT_TRUE(fresh.read_response());
    if (lingering_one) {
      EXPECT_TRUE(lingering.closed_by_server(milliseconds(2000)));
      EXPECT_FALSE(idle.front()->closed_by_server(milliseconds(200)));
    } else {
      EXPECT_TRUE(idle.front()->closed_by_server(milliseconds(2000)));
    }
    idle.push_back(std::make_unique<RawClient>(port()));  // the cap is reached again
  }
}

// A body that waited for room has the whole transfer time to arrive once it has its share.
TEST_F(HttpServerTest, AGrantedBodyHasItsOwnTimeToArrive) {
  Options options;
  options.now = MovedClock::now;
  // In bytes, shared by the bodies being received on all connections.
  options.body_budget = 100;
  bind(options);
  const auto post = [](std::size_t length, std::string_view body) {
    return fmt::format("POST /b HTTP/1.1\r\nHost: h\r\nContent-Length: {}\r\n\r\n{}", length, body);
  };
  RawClient holding(port());
  // The declared length counts, not what has arrived: with 10 bytes sent, 80 of the 100 are taken,
  // and the 50 asked for below do not fit.
  holding.send(post(80, std::string(10, 'a')));
  std::this_thread::sleep_for(milliseconds(50));
  RawClient waiting(port());
  waiting.send(post(50, std::string(10, 'b')));
  std::this_thread::sleep_for(milliseconds(100));
  // Within its wait, which ends in the second half of the transfer time-out.
  MovedClock::advance(TRANSFER_TIMEOUT / 2 - seconds(1));
  // Completes the 80 bytes. Their share returns to the budget when the request is dispatched, and
  // the waiting body gets its 50.
  holding.send(std::string(70, 'a'));
  auto first = next();
  ASSERT_TRUE(first);
  answer(*first);
  ASSERT_TRUE(holding.read_response());
  // Granted; the rest comes within the stall time-out each time, and ends past the transfer
  // time-out counted from the start of its wait.
  for (int i = 0; i < 2; ++i) {
    // Lets the server take in what was sent before the clock jumps again; otherwise two jumps
    // could fall into one gap between reads and pass the stall time-out.
    std::this_thread::sleep_for(milliseconds(100));
    MovedClock::advance(STALL_TIMEOUT - seconds(1));
    // Two sends of 20 bytes on top of the first 10 make up the declared 50.
    waiting.send(std::string(20, 'b'));
  }
  auto second = next();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->request.body_status, BodyStatus::Complete);
  EXPECT_EQ(second->request.body, std::string(50, 'b'));
  answer(*second);
  EXPECT_TRUE(waiting.read_response());
}

TEST_F(HttpServerTest, BodiesBeyondTheBudgetWaitUnreadThenPassOrAreRefusedAfterTheTimeOut) {
  Options options;
  options.now = MovedClock::now;
  options.body_budget = 100;
  bind(options);
  // `extra` holds whole header lines with their line ends. Left empty, it leaves just the empty
  // line that closes the head.
  const auto post = [](std::size_t length, std::string_view body, std::string_view extra = "") {
    return fmt::format("POST /b HTTP/1.1\r\nHost: h\r\nContent-Length: {}\r\n{}\r\n{}", length, extra, body);
  };

  // 80 of the 100 bytes are taken by a body still arriving; one of 50 does not fit and waits.
  RawClient holding(port());
  holding.send(post(80, std::string(10, 'a')));
  // The 80 bytes must be reserved before the next body asks for its share, or the 50 would fit and
  // nothing would wait.
  std::this_thread::sleep_for(milliseconds(50));
  RawClient waiting(port());
  waiting.send(post(50, std::string(50, 'b')));
  RawClient small(port());  // fits beside the first: not held up behind the waiting one
  // 80 and 20 make exactly 100, which still fits.
  small.send(post(20, std::string(20, 'c')));
  auto first = next();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->request.body, std::string(20, 'c'));
  answer(*first);
  ASSERT_TRUE(small.read_response());
  // Neither body can be complete now: one lacks 70 bytes, the other has been sent in full but has
  // no share of the budget.
  EXPECT_FALSE(next(milliseconds(100)));
  holding.send(std::string(70, 'a'));
  auto second = next();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->request.body, std::string(80, 'a'));
  // Its share went back at dispatch, while its work still runs.
  auto third = next();
  ASSERT_TRUE(third);
  EXPECT_EQ(third->request.body, std::string(50, 'b'));
  answer(*second);
  answer(*third);
  ASSERT_TRUE(holding.read_response());
  ASSERT_TRUE(waiting.read_response());

  // Past the body's time-out in line: 503, nothing read (no 100 Continue), and the connection
  // closes.
  RawClient again(port());
  again.send(post(80, "a"));
  std::this_thread::sleep_for(milliseconds(50));
  RawClient refused(port());
  // Sends no body and asks for permission first. An interim 100 would be the first thing read
  // below, so finding the 503 there shows that none was sent.
  refused.send(post(50, "", "Expect: 100-continue\r\n"));
  std::this_thread::sleep_for(milliseconds(100));
  // Taken before the jump, so that the comparison at the end counts only what is dispatched
  // because of it.
  const int before = dispatched_;
  MovedClock::advance(TRANSFER_TIMEOUT + seconds(1));
  const auto response = refused.read_response(false, milliseconds(3000));
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 503);
  EXPECT_EQ(response->header("Retry-After"), std::to_string(RETRY_AFTER.count()));
  EXPECT_EQ(response->header("Connection"), "close");
  EXPECT_TRUE(refused.closed_by_server());
  // The one that held the budget stalled meanwhile and was dispatched as failed; the refused
  // one never reached the owner.
  auto stalled = next();
  ASSERT_TRUE(stalled);
  EXPECT_EQ(stalled->request.body_status, BodyStatus::Failed);
  answer(*stalled);
  EXPECT_EQ(dispatched_, before + 1);
}

// With one worker and two waiting places, the fourth request is one too many. The cap applies to
// the work that dispatch returns, so the hook has run for refused requests as well.
TEST_F(HttpServerTest, WorkBeyondTheWaitingCapIsRefusedAndAStopRefusesWorkNotStarted) {
  Options options;
  options.request_workers = 1;
  options.max_waiting_work = 2;
  bind(options);
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < 4; ++i) {
    clients.push_back(std::make_unique<RawClient>(port()));
    clients.back()->send(fmt::format("GET /{} HTTP/1.1\r\nHost: h\r\n\r\n", i));
    std::this_thread::sleep_for(milliseconds(30));  // a clear order of arrival
  }
  // One runs, two wait, the fourth is answered at once.
  const auto over = clients[3]->read_response(false, milliseconds(2000));
  ASSERT_TRUE(over);
  EXPECT_EQ(over->status, 503);
  EXPECT_EQ(over->header("Retry-After"), std::to_string(RETRY_AFTER.count()));
  // The refused and waiting requests are in the queue too; "/0" comes out first because it was
  // dispatched first.
  auto running = next();
  ASSERT_TRUE(running);
  EXPECT_EQ(running->request.target, "/0");

  // A stop answers the waiting ones at once, while the running one is still at work.
  server_->stop();
  for (int i = 1; i <= 2; ++i) {
    SCOPED_TRACE(i);
    const auto refused = clients[i]->read_response(false, milliseconds(2000));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 503);
    EXPECT_EQ(refused->header("Connection"), "close");
  }
  answer(*running, "finished");
  const auto finished = clients[0]->read_response();
  ASSERT_TRUE(finished);
  EXPECT_EQ(finished->body, "finished");
  // Returns although "/1" to "/3" were never answered by the test: the server had dropped their
  // work. What they left in the queue is cleared by the fixture's destructor.
  loop_.join();
}

TEST_F(HttpServerTest, AHandlerThatThrowsIsReportedAndAnswered500OnTheLoopAndAsWork) {
  std::vector<std::string> reported;
  std::mutex reported_mutex;
  // Set up by hand because the fixture's bind() leaves `handler_failed` unset and has a hook that
  // does not throw.
  Hooks hooks;
  hooks.dispatch = [](Request& request) -> Answer {
    // Thrown out of dispatch itself, on the loop thread, where an uncaught exception would end the
    // loop. The other case throws later, when a request worker runs the work.
    if (request.target == "/now") throw std::runtime_error("on the loop");
    return Work([]() -> Response { throw std::runtime_error("as work"); });
  };
  hooks.handler_failed = [&](const Request& request, std::string_view what) {
    std::lock_guard lock(reported_mutex);
    reported.push_back(request.target + ": " + std::string(what));
  };
  auto bound = HttpServer::bind("127.0.0.1", 0, {}, std::move(hooks));
  ASSERT_TRUE(bound) << bound.error().text();
  server_ = std::move(*bound);
  loop_ = std::thread([this] { server_->run(); });
  RawClient client(port());
  // All three use one connection, so an answer of 500 must leave it usable. The second "/now"
  // checks that the loop survived both kinds of failure.
  for (const std::string target : {"/now", "/work", "/now"}) {
    SCOPED_TRACE(target);
    client.send("GET " + target + " HTTP/1.1\r\nHost: h\r\n\r\n");
    const auto response = client.read_response();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 500);
  }
  // The loop is still running here, so the vector is read under the same lock as the hook takes.
  std::lock_guard lock(reported_mutex);
  // The order is certain because each answer is read before the next request goes out; it also
  // requires a failure to be reported no later than its answer.
  EXPECT_EQ(reported, (std::vector<std::string>{"/now: on the loop", "/work: as work", "/now: on the loop"}));
}

}  // namespace
}  // namespace stowlet::http
