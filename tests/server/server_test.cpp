/*
 * Talks to a server through raw loopback sockets, so that status lines, header order and the end
 * of a connection are checked as they appear on the wire. Tests that need a feed write the file
 * with a chosen modification time, then use exchange() for a single answer or a RawClient to keep
 * a connection open. Where the order of events matters, create() is called without start():
 * requests are sent first, then stop(), and run() does its work on the test's own thread. Several
 * tests call stop() before reading the log, since it joins the loop's thread.
 */
#include "server/server.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/http_date.hpp"
#include "feed/feed.hpp"
#include "server/internal/assets.hpp"
#include "server_fixture.hpp"
#include "support/log_capture.hpp"

namespace stowlet::server {
namespace {

using namespace std::chrono;
using test::exchange;
using test::RawClient;
using Names = std::vector<std::string>;

// The 700 ms are there on purpose: an HTTP date has no fraction, so the text below is slightly
// earlier than the file's real time.
const system_clock::time_point MODIFIED = sys_days{2024y / March / 9} + 10h + 11min + 12s + 700ms;
constexpr std::string_view MODIFIED_TEXT = "Sat, 09 Mar 2024 10:11:12 GMT";

// Gives exactly the size asked for. The result opens like a feed but is not well-formed XML, which
// is enough where the file is only served and not parsed.
std::string feed_bytes(std::size_t size) {
  std::string bytes = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<feed>";
  while (bytes.size() < size) bytes += "abcdefghijklmnopqrstuvwxyz0123456789\n";
  // The loop adds 37 bytes at a time and may overshoot by up to 36. A size shorter than the
  // opening text cuts that text.
  bytes.resize(size);
  return bytes;
}

// An HTTP/1.1 request names a Host unless the headers given do.
std::string get(std::string_view target, std::string_view version = "1.1", std::string_view headers = "") {
  // An HTTP/1.0 request gets no Host, which is how the tests reach the fallback to the bound
  // address.
  const bool host = version == "1.1" && std::string_view(headers).find("Host:") == std::string_view::npos;
  // Each header passed in must end with its own line break, because only the one that closes the
  // head is added here.
  return fmt::format("GET {} HTTP/{}\r\n{}{}\r\n", target, version, host ? "Host: test\r\n" : "", headers);
}

class ServerTest : public ServerFixture {};

TEST_F(ServerTest, IndexPageShowsTheHostAndThePlaceholderInTheWireOrder) {
  start();
  const auto response = exchange(port(), get("/", "1.1", "Host: example.org:8001\r\n"));
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status_line, "HTTP/1.1 200 OK");
  // Compares order and letter case of the names, not just their presence.
  EXPECT_EQ(response->header_names(), (Names{"Server", "Date", "Content-Type", "Content-Length"}));
  EXPECT_EQ(response->header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_TRUE(base::parse_http_date(response->header("Date").value_or("")));
  const auto& body = response->body;
  EXPECT_NE(body.find("<code>http://example.org:8001/feed/STOWLET_FEED_TOKEN</code>"), std::string::npos);
  EXPECT_NE(body.find("\n" + std::string(assets::LOGO_SVG) + "\n"), std::string::npos);
  EXPECT_NE(body.find(R"(<a href="/stow">)"), std::string::npos);
  // Braces left in the page would mean a template field that was not filled in.
  EXPECT_EQ(body.find("{{"), std::string::npos);
  // The page is served without any token, so it must show the placeholder and not the real one.
  EXPECT_EQ(body.find(FEED_TOKEN), std::string::npos);
}

TEST_F(ServerTest, IndexPageEscapesTheHostAndFallsBackToTheBoundAddress) {
  start();
  // Holds the five characters that need escaping in HTML, each of which must come back as an
  // entity.
  const auto escaped = exchange(port(), get("/", "1.1", "Host: <b>\"x'&\r\n"));
  ASSERT_TRUE(escaped);
  EXPECT_NE(escaped->body.find("<code>http://&lt;b&gt;&quot;x&apos;&amp;/feed/STOWLET_FEED_TOKEN</code>"),
            std::string::npos);

  // Without a Host header the page names the address and port the server is bound to, and the
  // status line answers in the client's version.
  const auto without_host = exchange(port(), get("/", "1.0"));
  ASSERT_TRUE(without_host);
  EXPECT_EQ(without_host->status_line, "HTTP/1.0 200 OK");
  EXPECT_NE(without_host->body.find(fmt::format("<code>http://127.0.0.1:{}/feed/STOWLET_FEED_TOKEN</code>", port())),
            std::string::npos);
}

TEST_F(ServerTest, IndexPageNamesHttpsOnlyWhenAProxySaysTheClientUsedIt) {
  start();
  const struct {
    int line;
    std::string_view headers;
    std::string_view scheme;
  } cases[] = {
      {__LINE__, "", "http"},
      {__LINE__, "X-Forwarded-Proto: https\r\n", "https"},
      {__LINE__, "x-forwarded-proto:https \r\n", "https"},
      {__LINE__, "X-Forwarded-Proto: http\r\n", "http"},
      {__LINE__, "X-Forwarded-Proto: \r\n", "http"},
      {__LINE__, "X-Forwarded-Proto: https, http\r\n", "http"},
      {__LINE__, "X-Forwarded-Proto: wss\r\nX-Forwarded-Proto: https\r\n", "http"},
  };
  // Only a value that is exactly "https" counts, once spaces around it are dropped and whatever
  // the letter case of the header name. A list does not count, nor does "https" in a second header
  // behind another value.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const auto response = exchange(port(), get("/", "1.1", fmt::format("Host: example.org\r\n{}", c.headers)));
    ASSERT_TRUE(response);
    EXPECT_NE(response->body.find(fmt::format("<code>{}://example.org/feed/STOWLET_FEED_TOKEN</code>", c.scheme)),
              std::string::npos);
  }
}

TEST_F(ServerTest, EverythingElseGetsTheNotFoundPage) {
  start();
  const std::string feed = feed_target();
  // The rows show that a target must match as a whole: a query, an extra slash, another letter
  // case or a token short of its first character all miss. Methods count too, with their letter
  // case, and a wrong one gets this same 404 page instead of a 405.
  const std::string cases[] = {
      get("/?x=1"),
      get("/index.html"),
      get("//"),
      get(feed + "?"),
      get(feed + "/"),
      get("/feed/" + std::string(FEED_TOKEN).substr(1)),
      get("/FEED/" + std::string(FEED_TOKEN)),
      get("/add"),
      get("/stow/"),
      get("/stow/?url=x"),
      get("/Stow"),
      get("/remove"),
      get("/list"),
      get("/manifest.webmanifest?x"),
      get("/icon-192.png/"),
      get("/icon.png"),
      "POST /stow HTTP/1.1\r\nHost: test\r\nContent-Length: 0\r\n\r\n",
      "POST /icon-512.png HTTP/1.1\r\nHost: test\r\nContent-Length: 0\r\n\r\n",
      "get / HTTP/1.1\r\nHost: test\r\n\r\n",
      "POST / HTTP/1.1\r\nHost: test\r\nContent-Length: 0\r\n\r\n",
      "DELETE /add HTTP/1.1\r\nHost: test\r\n\r\n",
      "OPTIONS /add HTTP/1.1\r\nHost: test\r\n\r\n",
      "PUT / HTTP/1.1\r\nHost: test\r\n\r\n",
      "BREW / HTTP/1.1\r\nHost: test\r\n\r\n",
  };
  for (const auto& request : cases) {
    SCOPED_TRACE(request);
    const auto response = exchange(port(), request);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status_line, "HTTP/1.1 404 Not Found");
    EXPECT_EQ(response->header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(response->body, assets::NOT_FOUND_HTML);
  }
}

TEST_F(ServerTest, HeadGetsTheHeadersWithoutTheBody) {
  start();
  RawClient client(port());
  client.send("HEAD / HTTP/1.1\r\nHost: test\r\n\r\n");
  // The flag keeps the reader from waiting for the body that Content-Length announces. HEAD is
  // answered with the headers of the not-found page, even for "/".
  const auto head = client.read_response(/*to_head=*/true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status_line, "HTTP/1.1 404 Not Found");
  EXPECT_EQ(head->header("Content-Length"), std::to_string(assets::NOT_FOUND_HTML.size()));
  // Had a body followed, it would stand where the next status line is expected.
  client.send(get("/nothing"));
  const auto next = client.read_response();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->status, 404);
}

TEST_F(ServerTest, FeedIsServedAsItLiesOnDisk) {
  const std::string bytes = feed_bytes(20000);
  write_feed(bytes, MODIFIED);
  start();
  const auto response = exchange(port(), get(feed_target()));
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status_line, "HTTP/1.1 200 OK");
  // The feed's answer spells it "Content-type", unlike the pages, and the comparison holds it to
  // that.
  EXPECT_EQ(response->header_names(),
            (Names{"Server", "Date", "Content-type", "Last-Modified", "ETag", "Vary", "Content-Length"}));
  EXPECT_EQ(response->header("Vary"), "Accept-Encoding");
  EXPECT_EQ(response->header("Content-type"), "application/atom+xml");
  EXPECT_EQ(response->header("Last-Modified"), MODIFIED_TEXT);
  // The request names no Accept-Encoding, so the bytes come uncompressed although Vary mentions
  // the header.
  EXPECT_EQ(response->body, bytes);
}

TEST_F(ServerTest, IfModifiedSinceComparesWholeSeconds) {
  write_feed(feed_bytes(1000), MODIFIED);
  start();
  // The file is dated 10:11:12.7. A comparison with fractions would call it newer than 10:11:12
  // and answer 200 in the first row. One second earlier does get 200, a later date 304. All three
  // date forms of HTTP are understood, and a value that is no single date is ignored.
  const struct {
    int line;
    std::string since;
    int status;
  } cases[] = {
      {__LINE__, std::string(MODIFIED_TEXT), 304},
      {__LINE__, "Sat, 09 Mar 2024 10:11:11 GMT", 200},
      {__LINE__, "Sun, 10 Mar 2024 10:11:12 GMT", 304},
      {__LINE__, "Saturday, 09-Mar-24 10:11:12 GMT", 304},
      {__LINE__, "Sat Mar  9 10:11:12 2024", 304},
      {__LINE__, "recently", 200},
      {__LINE__, "Sat, 09 Mar 2024 10:11:12 GMT, Sat, 09 Mar 2024 10:11:12 GMT", 200},
  };
  // One connection serves all rows, so a 304 that wrongly carried a body would upset the answer
  // after it.
  RawClient client(port());
  for (const auto& row : cases) {
    SCOPED_TRACE(row.line);
    client.send(get(feed_target(), "1.1", "If-Modified-Since: " + row.since + "\r\n"));
    const auto response = client.read_response();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, row.status);
    EXPECT_EQ(response->header("Last-Modified"), MODIFIED_TEXT);
    if (row.status == 304) {
      EXPECT_EQ(response->status_line, "HTTP/1.1 304 Not Modified");
      // No Content-Length: it would have to be the full answer's (RFC 9110 section 8.6).
      EXPECT_EQ(response->header_names(), (Names{"Server", "Date", "Last-Modified", "ETag", "Vary"}));
    }
  }
  // Only the first If-Modified-Since counts.
  client.send(get(feed_target(), "1.1",
                  "If-Modified-Since: recently\r\nIf-Modified-Since: " + std::string(MODIFIED_TEXT) + "\r\n"));
  const auto response = client.read_response();
  ASSERT_TRUE(response);
  // The first header is not a date, so the file is sent in full although the second one alone
  // would have given 304.
  EXPECT_EQ(response->status, 200);

  // A file dated before the epoch is always served, even to a client echoing its date.
  const timespec before_epoch[2] = {{-1, 0}, {-1, 0}};
  // The pair holds access and modification time. Second -1 is the last one of 1969, the date the
  // client sends back below.
  ASSERT_EQ(::utimensat(AT_FDCWD, feed_path().c_str(), before_epoch, 0), 0);
  client.send(get(feed_target(), "1.1", "If-Modified-Since: Wed, 31 Dec 1969 23:59:59 GMT\r\n"));
  const auto old = client.read_response();
  ASSERT_TRUE(old);
  EXPECT_EQ(old->status, 200);
  EXPECT_EQ(old->header("Last-Modified"), "Wed, 31 Dec 1969 23:59:59 GMT");
}

TEST_F(ServerTest, MissingFeedFileGetsTheErrorPage) {
  test::LogCapture log("info");
  // No feed file is written in this test; the server starts all the same, and the failure shows
  // only when the feed is asked for.
  start();
  const auto response = exchange(port(), get(feed_target()));
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status_line, "HTTP/1.1 500 Internal Server Error");
  EXPECT_EQ(response->header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(response->body, assets::ERROR_HTML);
  // Joins the loop's thread, so its records are complete before they are read.
  stop();
  const auto records = log.records();
  EXPECT_NE(std::find(records.begin(), records.end(),
                      "ERROR stowlet::server Unable to open feed file: No such file or directory"),
            records.end());
}

TEST_F(ServerTest, AccessLogRecordsEachHandledRequestWithoutTheFeedToken) {
  write_feed(feed_bytes(100), MODIFIED);
  // Access records are written at debug level, so a capture at "info" would miss them.
  test::LogCapture log("debug");
  start();
  const std::string token(FEED_TOKEN);
  RawClient plain(port());
  plain.send(get("/"));
  ASSERT_TRUE(plain.read_response());
  RawClient other(port());
  // Six requests go out in a single write without waiting for answers, so this also covers
  // requests queued on one connection. The records must come in the same order.
  other.send(get(feed_target()) + get(feed_target(), "1.1", fmt::format("If-Modified-Since: {}\r\n", MODIFIED_TEXT)) +
             get(feed_target() + "?q=" + token + "\"", "1.1", "User-Agent: Reader \"1\"\r\n") +
             "get / HTTP/1.1\r\nHost: test\r\nuser-agent: curl/8\r\n\r\n" +
             get("/stow?title=Private+matter&url=https%3A%2F%2Fexample.org%2Fsecret") + get("/stow/?url=x"));
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(other.read_response());
  stop();

  std::vector<std::string> access;
  for (const auto& record : log.records()) {
    // 22 is the length of the prefix just tested, so what remains begins with the client's
    // address.
    if (record.starts_with("DEBUG stowlet::server ")) access.push_back(record.substr(22));
  }
  const auto from_other = fmt::format("127.0.0.1:{}", other.local_port());
  // The two connections are told apart by their local ports. The token is replaced wherever it
  // stands in the target, in the query as well as the path. Quotes in a target or User-Agent are
  // written as they came, and "-" stands for a missing User-Agent.
  EXPECT_EQ(access, (Names{
                        fmt::format("127.0.0.1:{} \"GET /\" 200 \"-\"", plain.local_port()),
                        from_other + " \"GET /feed/STOWLET_FEED_TOKEN\" 200 \"-\"",
                        from_other + " \"GET /feed/STOWLET_FEED_TOKEN\" 304 \"-\"",
                        from_other + " \"GET /feed/STOWLET_FEED_TOKEN?q=STOWLET_FEED_TOKEN\"\" 404 \"Reader \"1\"\"",
                        from_other + " \"get /\" 404 \"curl/8\"",
                        // What was shared stays out of the log; another target keeps its query.
                        from_other + " \"GET /stow\" 200 \"-\"",
                        from_other + " \"GET /stow/?url=x\" 404 \"-\"",
                    }));
  // Searches the whole log, not only the access records picked out above.
  EXPECT_EQ(log.text().find(token), std::string::npos);
  EXPECT_EQ(log.text().find("secret"), std::string::npos);
}

// The private token may be kept in this origin's storage, so no answer may carry markup or
// script that came with a request: not from the path, the query, a header or a form field, and
// not from a stored entry when the feed is served.
TEST_F(ServerTest, NoAnswerReflectsMarkupFromTheRequest) {
  // Needs a real feed and not filler bytes, because the /add requests below have to read it and
  // store an entry.
  ASSERT_TRUE(feed::Feed::create(feed_path()).value().save());
  start();
  constexpr std::string_view MARKUP = "<script>reflected()</script><svg onload=reflected()>\"'&";
  // The same text as MARKUP in form encoding, with '+' for the spaces, so that it survives a query
  // or form field and is decoded back by the server.
  const std::string encoded = "%3Cscript%3Ereflected()%3C%2Fscript%3E%3Csvg+onload%3Dreflected()%3E%22%27%26";
  const auto post = [](std::string_view target, std::string_view content_type, std::string_view body) {
    return fmt::format("POST {} HTTP/1.1\r\nHost: test\r\nContent-Type: {}\r\nContent-Length: {}\r\n\r\n{}", target,
                       content_type, body.size(), body);
  };
  constexpr std::string_view FORM = "application/x-www-form-urlencoded";
  const std::string token = fmt::format("token={}", PRIVATE_TOKEN);
  const std::string markup(MARKUP);
  // The order matters: the first /add stores an entry with the markup as its title, and the feed
  // request further down serves it. Some rows carry the valid token so that they get past the
  // token check and reach the answers about the URL or the content type; others put the markup in
  // the token itself.
  const std::string requests[] = {
      get("/", "1.1", "Host: " + markup + "\r\n"),
      get("/?" + encoded, "1.1", "User-Agent: " + markup + "\r\n"),
      get("/" + encoded),
      get("/stow?title=" + encoded + "&text=" + encoded + "&url=" + encoded, "1.1",
          "Host: " + markup + "\r\nSec-Fetch-Site: " + markup + "\r\n"),
      get("/manifest.webmanifest", "1.1", "Host: " + markup + "\r\n"),
      get("/icon-192.png", "1.1", "Host: " + markup + "\r\n"),
      get(feed_target(), "1.1", "If-Modified-Since: " + markup + "\r\n"),
      post("/add", FORM, token + "&url=https%3A%2F%2Fexample.org%2F%3Fq%3D%253Cb%253E&title=" + encoded),
      post("/add", FORM, token + "&url=" + encoded),
      post("/add", markup, token),
      post("/remove", FORM, token + "&url=" + encoded),
      post("/remove", FORM, "token=" + encoded),
      post("/info", FORM, "token=" + encoded),
      post("/info", std::string(FORM) + "; charset=" + markup, token),
      get(feed_target()),  // now with the entry whose title is the markup
      "GET /" + markup + " HTTP/1.1\r\nHost: test\r\n\r\n",
      "GET / HTTP/" + markup + "\r\nHost: test\r\n\r\n",
  };
  for (const auto& request : requests) {
    // Cut short to keep the trace readable, since some requests are long.
    SCOPED_TRACE(request.substr(0, 60));
    const auto response = exchange(port(), request);
    ASSERT_TRUE(response);
    for (const std::string_view reflected : {"<script>reflected", "<svg onload"}) {
      // Looks through the raw answer, headers included. Only the unescaped beginnings are searched
      // for, because an escaped '<' is harmless text.
      EXPECT_EQ(response->raw.find(reflected), std::string::npos) << reflected << " in\n" << response->raw;
    }
  }
  // Stored, and served escaped.
  EXPECT_NE(exchange(port(), get(feed_target()))->body.find("&lt;script&gt;reflected()&lt;/script&gt;"),
            std::string::npos);
}

TEST_F(ServerTest, AccessLogIsSilentAtInfo) {
  test::LogCapture log("info");
  start();
  ASSERT_TRUE(exchange(port(), get("/")));
  stop();
  // The request above would have left a debug record; at "info" none may appear.
  for (const auto& record : log.records()) EXPECT_FALSE(record.starts_with("DEBUG")) << record;
}

TEST_F(ServerTest, RunStartsWithTheTrimmingPolicyAndTheFeedAddress) {
  // Both rounds run in one test: stop() at the end of each drops the server, so that start() can
  // create the next.
  for (const std::string address : {"127.0.0.1", "::1"}) {
    SCOPED_TRACE(address);
    test::LogCapture log("info");
    start({}, address);
    // An IPv6 address needs brackets in a URL, or its colons would run into the port. The format
    // is chosen at run time, so fmt cannot check it while compiling and has to be told so.
    const std::string shown =
        fmt::format(fmt::runtime(address == "::1" ? "[{}]:{}" : "{}:{}"), address, server_->local_endpoint().port());
    RawClient client(port(), address);
    // HTTP/1.0 without a Host, so the page falls back to the bound address and must show the same
    // URL as the log.
    client.send(get("/", "1.0"));
    const auto response = client.read_response();
    ASSERT_TRUE(response);
    EXPECT_NE(response->body.find("<code>http://" + shown + "/feed/STOWLET_FEED_TOKEN</code>"), std::string::npos);
    stop();
    const auto records = log.records();
    // Stops the test here if there are too few records, as the next lines index into them.
    ASSERT_GE(records.size(), 2u);
    EXPECT_EQ(records[0], "INFO stowlet::server Feed trimming policy: Min entries: 50, trim age: 30 days");
    EXPECT_EQ(records[1], "INFO stowlet::server Feed available at: http://" + shown + "/feed/STOWLET_FEED_TOKEN");
  }
}

TEST_F(ServerTest, CreationFailsWithTheResolverOrBindErrorText) {
  // Only there to occupy a port, which the second server below then tries to take.
  start();
  const auto fetch = [](std::string_view, std::stop_token) -> std::expected<webpage::WebPage, webpage::WebPageError> {
    return {};
  };
  const auto taken = Server::create("127.0.0.1", port(), "p", "f", feed_path(), fetch);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().text(), "Address already in use");
  // The step tells the two failures apart: a port in use shows when listening, an empty host
  // already when the name is resolved.
  EXPECT_EQ(taken.error().step(), http::BindError::Step::Listen);
  const auto empty = Server::create("", 0, "p", "f", feed_path(), fetch);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().text(), "Host not found (authoritative)");
  EXPECT_EQ(empty.error().step(), http::BindError::Step::Resolve);
}

TEST_F(ServerTest, StopStillAnswersTheRequestsSentBeforeIt) {
  // The server accepts connections into its queue from here on, although nothing handles them
  // until run() is called.
  create();
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < 3; ++i) {
    clients.push_back(std::make_unique<RawClient>(port()));
    clients.back()->send(get("/"));
  }
  // Called before the loop runs at all: the three requests are already waiting, and run() must
  // answer them before it returns.
  server_->stop();
  server_->run();  // returns after the three
  for (auto& client : clients) {
    const auto response = client->read_response();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    // Tells the client not to send more on this connection, since the server is going away.
    EXPECT_EQ(response->header("Connection"), "close");
  }
}

TEST_F(ServerTest, ClientsThatLeaveAreNotSendFailures) {
  test::LogCapture log("info");
  // 20 MiB, so that the answer cannot fit into the socket buffers and is still being sent when the
  // client leaves.
  write_feed(feed_bytes(20 << 20), MODIFIED);
  start();
  RawClient leaving(port());
  leaving.send(get(feed_target()));
  // The answer is on its way, more of it than the socket buffers take, when the client goes.
  std::this_thread::sleep_for(milliseconds(100));
  leaving.reset();
  // A second client shows that the server goes on after the first has left.
  EXPECT_EQ(test::exchange(port(), get("/")).value_or(test::HttpResponse{}).status, 200);
  stop();
  // A client that hangs up is ordinary, so the log must not report it as an error.
  EXPECT_EQ(log.text().find("Failed to send response"), std::string::npos) << log.text();
}

TEST_F(ServerTest, StalledSendIsAFailure) {
  test::LogCapture log("info");
  // More than loopback socket buffers can take while the client reads nothing.
  write_feed(feed_bytes(64 << 20), MODIFIED);
  ServerOptions options;
  // Short, so that the test need not wait for the default. This timeout is what ends the stalled
  // answer and lets run() return below.
  options.stall_timeout = milliseconds(300);
  create(options);
  RawClient stalled(port());
  stalled.send(get(feed_target()));
  server_->stop();
  server_->run();
  // The bracket belongs to the form that text() gives a line; records() writes the same source
  // without it.
  EXPECT_NE(log.text().find("ERROR stowlet::server] Failed to send response: Connection timed out"), std::string::npos)
      << log.text();
}

TEST_F(ServerTest, ManyIdleConnectionsDoNotHoldUpANormalRequest) {
  // Room for both ends of every connection in this process.
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  // Raises the soft limit to the hard one. The limit is read again afterwards, so the count below
  // rests on what is really in force.
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  // Each connection takes two descriptors here, one per end, and 200 are left for everything else.
  // A limit of 1200 gives 500, the least the check at the end accepts; from 2200 on it is the full
  // 1000.
  const std::size_t count = std::min<std::size_t>(1000, (limit.rlim_cur - 200) / 2);
  start();
  std::vector<std::unique_ptr<RawClient>> idle;
  for (std::size_t i = 0; i < count; ++i) {
    idle.push_back(std::make_unique<RawClient>(port()));
    // Half of them start a head and never finish it.
    if (i % 2 == 1) idle.back()->send("GET / HTTP/1.1\r\nHost: slow\r\n");
  }
  // Must be answered while all the idle connections are still open.
  const auto response = exchange(port(), get("/"));
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
  EXPECT_GE(count, 500u);
}

TEST_F(ServerTest, LastModifiedIsNeverLaterThanDateButTheFileTimeDecides) {
  // A file dated a day ahead, as after a clock step back.
  write_feed(feed_bytes(100), system_clock::now() + days(1));
  start();
  RawClient client(port());
  client.send(get(feed_target()));
  const auto response = client.read_response();
  ASSERT_TRUE(response);
  const auto date = base::parse_http_date(response->header("Date").value_or(""));
  const auto last_modified = base::parse_http_date(response->header("Last-Modified").value_or(""));
  ASSERT_TRUE(date && last_modified);
  // A Last-Modified in the future is replaced by the time of the answer.
  EXPECT_LE(*last_modified, *date);
  // The second of slack allows for the clock moving on between the two values.
  EXPECT_GE(*last_modified, *date - seconds(1));
  // Echoing the clamped value costs a full answer, never a wrong 304.
  client.send(get(feed_target(), "1.1", "If-Modified-Since: " + *response->header("Last-Modified") + "\r\n"));
  const auto again = client.read_response();
  ASSERT_TRUE(again);
  // The comparison uses the file's own time, a day ahead, and not the clamped one that was sent.
  EXPECT_EQ(again->status, 200);

  // Dated in the year 2400, past what system_clock's nanoseconds reach: still clamped, and the
  // file's own second still decides.
  const timespec year_2400[2] = {{13569465600, 0}, {13569465600, 0}};
  // The seconds given are the first moment of the year 2400. A 64-bit count of nanoseconds ends in
  // 2262, so a conversion to system_clock would overflow.
  ASSERT_EQ(::utimensat(AT_FDCWD, feed_path().c_str(), year_2400, 0), 0);
  client.send(get(feed_target(), "1.1", "If-Modified-Since: Fri, 31 Dec 2399 23:59:59 GMT\r\n"));
  const auto far = client.read_response();
  ASSERT_TRUE(far);
  // One second before the file's date, so the file counts as changed.
  EXPECT_EQ(far->status, 200);
  EXPECT_LE(base::parse_http_date(far->header("Last-Modified").value_or("")),
            base::parse_http_date(far->header("Date").value_or("")));
  client.send(get(feed_target(), "1.1", "If-Modified-Since: Sat, 01 Jan 2400 00:00:00 GMT\r\n"));
  const auto same = client.read_response();
  ASSERT_TRUE(same);
  // The exact second matches, although the Last-Modified the server sends is a different, clamped
  // date.
  EXPECT_EQ(same->status, 304);
}

TEST_F(ServerTest, SilentBodiesAndAClientThatNeverReadsDoNotHoldTheLoop) {
  write_feed(feed_bytes(12 << 20), MODIFIED);
  start();
  std::vector<std::unique_ptr<RawClient>> silent;
  for (int i = 0; i < 3; ++i) {
    silent.push_back(std::make_unique<RawClient>(port()));
    // Promises nine bytes of body and sends none, so the server is left waiting for each of these
    // three.
    silent.back()->send(
        "POST /add HTTP/1.1\r\nHost: test\r\nContent-Type: application/x-www-form-urlencoded\r\n"
        "Content-Length: 9\r\n\r\n");
  }
  RawClient not_reading(port());
  // Asks for 12 MiB and never reads, so the answer stays stuck once the socket buffers are full.
  not_reading.send(get(feed_target()));
  // Gives the loop time to take up all four connections before the measurement starts.
  std::this_thread::sleep_for(milliseconds(100));
  const auto before = steady_clock::now();
  const auto response = exchange(port(), get("/"));
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
  // A loop that waited on any of those clients would hold this answer back. The steady clock keeps
  // changes of the system time out of the result.
  EXPECT_LT(steady_clock::now() - before, seconds(1));
}

TEST_F(ServerTest, EndlessChunkExtensionIsAnUnreadableBody) {
  test::LogCapture log("info");
  start();
  RawClient client(port());
  // The chunk size line goes into an extension at ';' and never ends, so the server cannot find
  // where the chunk's data begins.
  client.send(
      "POST /add HTTP/1.1\r\nHost: test\r\nContent-Type: application/x-www-form-urlencoded\r\n"
      "Transfer-Encoding: chunked\r\n\r\n1;");
  // Far more than any buffer of the request phase may hold; the answer comes long before.
  std::optional<test::HttpResponse> response;
  // At most 64 blocks of 4096 bytes, 256 KiB in all, so the test ends even if no answer comes.
  for (int i = 0; i < 64 && !response; ++i) {
    client.send(std::string(4096, 'e'));
    // Waits only 1 ms for each of the first eight blocks to get data out quickly, then 50 ms to
    // leave time for the answer.
    response = client.read_response(false, milliseconds(i < 8 ? 1 : 50));
  }
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 500);
  EXPECT_EQ(response->body, "Failed: Unable to read POST body\n");
  // The rest of the body cannot be told from a next request, so the connection must not be used
  // again.
  EXPECT_TRUE(client.closed_by_server());
  stop();
  EXPECT_NE(log.text().find("Unable to read POST body: Message too long"), std::string::npos) << log.text();
}

TEST_F(ServerTest, StopDoesNotWaitForABodyStillArriving) {
  create();
  RawClient trickler(port());
  // Announces 100 bytes and sends four, so this request never becomes complete.
  trickler.send(
      "POST /add HTTP/1.1\r\nHost: test\r\nContent-Type: application/x-www-form-urlencoded\r\n"
      "Content-Length: 100\r\n\r\nurl=");
  RawClient normal(port());
  normal.send(get("/"));
  const auto before = steady_clock::now();
  server_->stop();
  server_->run();
  // Inside the measured time, so that letting go of the server may not wait for the unfinished
  // body either.
  server_.reset();
  EXPECT_LT(steady_clock::now() - before, seconds(2));
  const auto response = normal.read_response();
  ASSERT_TRUE(response);
  // The complete request is still answered, though it shares the shutdown with one that cannot
  // finish.
  EXPECT_EQ(response->status, 200);
  // The unfinished one is ended by closing its connection.
  EXPECT_TRUE(trickler.closed_by_server());
}

}  // namespace
}  // namespace stowlet::server
