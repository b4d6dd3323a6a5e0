#include "webpage/fetch.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/constants.hpp"
#include "support/log_capture.hpp"
#include "support/page_server.hpp"
#include "support/process.hpp"
#include "support/test_tls.hpp"
#include "webpage/internal/fetch_head.hpp"

namespace stowlet::webpage {
namespace {

using namespace std::chrono_literals;
using test::PageServer;
using test::Reply;

using Result = std::expected<WebPage, WebPageError>;

// Long enough for a loopback exchange under the sanitizers, short enough to bound a test.
FetchOptions quick(std::chrono::milliseconds deadline = 5s) {
  FetchOptions options;
  options.deadline = deadline;
  return options;
}

// "ok: {title}" for a page, the error's text otherwise.
std::string show(const Result& result) {
  if (result) return "ok: " + result->title.value_or("<none>");
  return result.error().text();
}

const std::string USER_AGENT = "User-Agent: stowlet/" + std::string(base::VERSION) + "; (+https://stowlet.org/)\r\n";
const std::string PAGE = "<title>Example Domain</title>";

std::string ok_head(std::string_view extra = "") {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n" + std::string(extra);
}

// ---- The request on the wire ----------------------------------------------------------------

TEST(FetchRequest, SendsTheTargetAsWrittenWithOnlyHostAndUserAgent) {
  struct Case {
    int line;
    std::string path;  // appended to http://127.0.0.1:{port}
    std::string request_line;
  };
  const Case cases[] = {
      {__LINE__, "/a?b#c", "GET /a?b HTTP/1.1"},
      {__LINE__, "", "GET / HTTP/1.1"},
      {__LINE__, "#frag", "GET / HTTP/1.1"},
      {__LINE__, "/a/../b/./c", "GET /a/../b/./c HTTP/1.1"},
      {__LINE__, "/%7Efoo/%2e%2E/x?q=%20y&z=1;2", "GET /%7Efoo/%2e%2E/x?q=%20y&z=1;2 HTTP/1.1"},
      {__LINE__, "?only=query", "GET /?only=query HTTP/1.1"},
      {__LINE__, "/trailing/", "GET /trailing/ HTTP/1.1"},
      {__LINE__, "/\xC3\xA4|{x}?%zz", "GET /\xC3\xA4|{x}?%zz HTTP/1.1"},
  };
  PageServer server(Reply::html(PAGE));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const std::size_t before = server.requests().size();
    EXPECT_EQ(show(fetch_page(server.url("") + c.path, quick())), "ok: Example Domain");
    ASSERT_EQ(server.requests().size(), before + 1);
    EXPECT_EQ(server.requests().back().raw,
              c.request_line + "\r\nHost: 127.0.0.1:" + std::to_string(server.port()) + "\r\n" + USER_AGENT + "\r\n");
  }
}

TEST(FetchRequest, SendsNoCredentialsFromTheUrl) {
  PageServer server(Reply::html(PAGE));
  const std::string url = "http://user:secret@127.0.0.1:" + std::to_string(server.port()) + "/private";
  EXPECT_EQ(show(fetch_page(url, quick())), "ok: Example Domain");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].raw,
            "GET /private HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) + "\r\n" + USER_AGENT + "\r\n");
}

TEST(FetchRequest, NamesTheBracketedIpv6HostWithItsPort) {
  std::unique_ptr<PageServer> server;
  try {
    server = std::make_unique<PageServer>(Reply::html(PAGE), test::PageServerOptions::loopback_ipv6());
  } catch (const std::exception& error) {
    GTEST_SKIP() << "no IPv6 loopback: " << error.what();
  }
  EXPECT_EQ(show(fetch_page(server->url("/six"), quick())), "ok: Example Domain");
  ASSERT_EQ(server->requests().size(), 1u);
  EXPECT_EQ(server->requests()[0].header("Host"), "[::1]:" + std::to_string(server->port()));
}

TEST(FetchRequest, ResolvesAHostNameAndNamesItAsWritten) {
  // Where localhost also names ::1, that address is refused and the next one is tried.
  PageServer server(Reply::html(PAGE));
  const std::string host = "localhost:" + std::to_string(server.port());
  EXPECT_EQ(show(fetch_page("http://" + host + "/", quick())), "ok: Example Domain");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].header("Host"), host);
}

TEST(FetchRequest, LeavesTheDefaultPortOutOfTheHostHeader) {
  std::unique_ptr<PageServer> server;
  try {
    server = std::make_unique<PageServer>(Reply::html(PAGE), test::PageServerOptions::fixed_port(80));
  } catch (const std::exception& error) {
    GTEST_SKIP() << "port 80 is not available: " << error.what();
  }
  EXPECT_EQ(show(fetch_page("http://127.0.0.1", quick())), "ok: Example Domain");
  ASSERT_EQ(server->requests().size(), 1u);
  EXPECT_EQ(server->requests()[0].raw, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n" + USER_AGENT + "\r\n");
}

TEST(FetchRequest, UsesOneConnectionPerRequest) {
  PageServer server(test::routes({
      {"/1", Reply::redirect(302, "/2")},
      {"/2", Reply::redirect(302, "/3")},
      {"/3", Reply::html(PAGE)},
  }));
  EXPECT_EQ(show(fetch_page(server.url("/1"), quick())), "ok: Example Domain");
  EXPECT_EQ(server.requests().size(), 3u);
  EXPECT_EQ(server.connections(), 3u);
}

TEST(FetchRequest, RefusesAnythingButLowerCaseHttpAndHttpsBeforeConnecting) {
  PageServer server(Reply::html(PAGE));
  const std::string rest = "://127.0.0.1:" + std::to_string(server.port()) + "/";
  const std::string urls[] = {
      "HTTP" + rest,          "Http" + rest,
      "HTTPS" + rest,         "ftp" + rest,
      " http" + rest,         "127.0.0.1:" + std::to_string(server.port()) + "/",
      "http:/127.0.0.1/",     "",
      "file:///etc/hostname",
  };
  for (const auto& url : urls) {
    SCOPED_TRACE(url);
    const Result result = fetch_page(url, quick());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), WebPageError::Kind::Http);
  }
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(server.connections(), 0u);
}

// ---- The response ---------------------------------------------------------------------------

struct ResponseCase {
  int line;
  std::string response;  // the raw bytes the server sends before it closes
  std::string expected;  // show() of the result
};

void check_responses(const std::vector<ResponseCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "line " << c.line);
    PageServer server(Reply::raw(c.response));
    EXPECT_EQ(show(fetch_page(server.url("/"), quick())), c.expected);
  }
}

TEST(FetchResponse, AcceptsOnlyStatus200WithAnHtmlContentType) {
  check_responses({
      {__LINE__, "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 29\r\n\r\n" + PAGE,
       "ok: Example Domain"},
      {__LINE__, "HTTP/1.1 200 OK\r\nContent-Type: text/htmlx\r\n\r\n" + PAGE, "ok: Example Domain"},
      {__LINE__, "HTTP/1.1 200 OK\r\nContent-Type: foo text/html\r\n\r\n" + PAGE, "ok: Example Domain"},
      {__LINE__, "HTTP/1.1 200 OK\r\ncontent-TYPE:text/html\r\n\r\n" + PAGE, "ok: Example Domain"},
      {__LINE__, "HTTP/1.0 200 Fine\r\nContent-Type: text/html\r\n\r\n" + PAGE, "ok: Example Domain"},
      {__LINE__, "HTTP/1.1 200 OK\r\nContent-Type: TEXT/HTML\r\n\r\n" + PAGE, "Response was not HTML"},
      {__LINE__, "HTTP/1.1 200 OK\r\nContent-Type: application/xhtml+xml\r\n\r\n" + PAGE, "Response was not HTML"},
      {__LINE__, "HTTP/1.1 200 OK\r\nContent-Length: 29\r\n\r\n" + PAGE, "Response was not HTML"},
      {__LINE__, "HTTP/1.1 200 OK\r\nContent-Type: text/ html\r\n\r\n" + PAGE, "Response was not HTML"},
      {__LINE__, "HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\n\r\n" + PAGE,
       "HTTP request was unsuccessful: Not Found (404)"},
      {__LINE__, "HTTP/1.1 204 No Content\r\n\r\n", "HTTP request was unsuccessful: No Content (204)"},
      {__LINE__, "HTTP/1.1 201 Created\r\nContent-Type: text/html\r\n\r\n" + PAGE,
       "HTTP request was unsuccessful: Created (201)"},
      {__LINE__, "HTTP/1.1 404\r\n\r\n", "HTTP request was unsuccessful:  (404)"},
      {__LINE__, "HTTP/1.1 500 Very  Bad Day \r\n\r\n", "HTTP request was unsuccessful: Very  Bad Day  (500)"},
      {__LINE__, "HTTP/1.1 308 Permanent Redirect\r\nLocation: /elsewhere\r\n\r\n",
       "HTTP request was unsuccessful: Permanent Redirect (308)"},
      {__LINE__, "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n" + PAGE,
       "ok: Example Domain"},
  });
}

TEST(FetchResponse, CountsAResponseWithoutAStatusCodeAs503) {
  const std::string no_status = "HTTP request was unsuccessful: Server did not provide a status line (503)";
  check_responses({
      {__LINE__, "HTTP/1.1 OK\r\nContent-Type: text/html\r\n\r\n" + PAGE, no_status},
      {__LINE__, "HTTP/1.1 abc Fine\r\n\r\n", no_status},
      {__LINE__, "<html><title>No head at all</title>", no_status},
      {__LINE__, "", no_status},
  });
}

TEST(FetchResponse, ReadsHeaderFieldsByLowerCaseNameWithTheLastValueWinning) {
  check_responses({
      {__LINE__, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\ncontent-type: text/html\r\n\r\n" + PAGE,
       "ok: Example Domain"},
      {__LINE__, "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nCONTENT-TYPE: image/png\r\n\r\n" + PAGE,
       "Response was not HTML"},
      {__LINE__, ok_head("this line has no colon\r\n   folded: value\r\n") + "\r\n" + PAGE, "ok: Example Domain"},
      {__LINE__, "HTTP/1.1 200 OK\nContent-Type: text/html\n\n" + PAGE, "ok: Example Domain"},
  });
}

TEST(FetchResponse, RefusesHeadLinesThatAreNotUtf8) {
  const std::string invalid = "HTTP error: response contained invalid utf-8 where valid utf-8 was expected";
  check_responses({
      {__LINE__, "HTTP/1.1 200 \xff\r\nContent-Type: text/html\r\n\r\n" + PAGE, invalid},
      {__LINE__, ok_head("X-Name: caf\xe9\r\n") + "\r\n" + PAGE, invalid},
      {__LINE__, ok_head("X-Name: caf\xc3\xa9\r\n") + "\r\n" + PAGE, "ok: Example Domain"},
  });
}

TEST(FetchResponse, LimitsTheStatusLineTo1024BytesWithItsCr) {
  const auto status_line = [](std::size_t length) {  // the line's length before CR LF
    const std::string start = "HTTP/1.1 200 ";
    return start + std::string(length - start.size(), 'k') + "\r\n";
  };
  const std::string too_long = "HTTP error: " + std::string(STATUS_LINE_TOO_LONG);
  check_responses({
      {__LINE__, status_line(1023) + "Content-Type: text/html\r\n\r\n" + PAGE, "ok: Example Domain"},
      {__LINE__, status_line(1024) + "Content-Type: text/html\r\n\r\n" + PAGE, too_long},
      {__LINE__, status_line(200000) + "Content-Type: text/html\r\n\r\n" + PAGE, too_long},
  });
}

TEST(FetchResponse, LimitsTheHeaderLinesTo8192BytesCountingTwoPerLine) {
  // A header line holding `held` bytes with its CR.
  const auto header = [](std::string_view name, std::size_t held) {
    std::string line = std::string(name) + ": ";
    line += std::string(held - 1 - line.size(), 'v');
    return line + "\r\n";
  };
  const std::string too_large = "HTTP error: " + std::string(HEADERS_TOO_LARGE);
  const std::string type = "Content-Type: text/html\r\n";  // takes 23 + 2, leaving 8167
  // The empty line ending the head is a line of the head too: its CR needs one byte of what
  // is left after the header lines.
  check_responses({
      {__LINE__, "HTTP/1.1 200 OK\r\n" + type + header("X-Big", 8165) + "\r\n" + PAGE, "ok: Example Domain"},
      {__LINE__, "HTTP/1.1 200 OK\r\n" + type + header("X-Big", 8166) + "\r\n" + PAGE, too_large},
      {__LINE__, "HTTP/1.1 200 OK\r\n" + type + header("X-Big", 8167) + "\r\n" + PAGE, too_large},
      {__LINE__, "HTTP/1.1 200 OK\r\n" + type + header("X-Big", 8168) + "\r\n" + PAGE, too_large},
      {__LINE__, "HTTP/1.1 200 OK\r\n" + type + header("X-A", 4000) + header("X-B", 4164) + "\r\n" + PAGE,
       "ok: Example Domain"},
      {__LINE__, "HTTP/1.1 200 OK\r\n" + type + header("X-A", 4000) + header("X-B", 4165) + "\r\n" + PAGE, too_large},
      {__LINE__, "HTTP/1.1 200 OK\r\n" + type + header("X-Huge", 300000) + "\r\n" + PAGE, too_large},
  });
}

TEST(FetchResponse, FramesTheBodyByChunksLengthOrClose) {
  const std::string chunked = "Transfer-Encoding: chunked\r\n\r\n";
  check_responses({
      {__LINE__, ok_head(chunked) + "7\r\n<title>\r\n0e\r\nExample Domain\r\n8;ext=1\r\n</title>\r\n0\r\n\r\n",
       "ok: Example Domain"},
      {__LINE__, ok_head("Transfer-Encoding:  Chunked \r\n\r\n") + "1d\r\n" + PAGE + "\r\n0\r\nTrailer: x\r\n\r\n",
       "ok: Example Domain"},
      // The chunked coding wins over a length; the length is then not examined.
      {__LINE__, ok_head("Content-Length: 3\r\n" + chunked) + "1d\r\n" + PAGE + "\r\n0\r\n\r\n", "ok: Example Domain"},
      {__LINE__, ok_head("Content-Length: 14\r\n\r\n") + "<title>Example Domain</title>", "ok: Example"},
      {__LINE__, ok_head("Content-Length:  29 \r\n\r\n") + PAGE, "ok: Example Domain"},
      {__LINE__, ok_head("\r\n") + PAGE, "ok: Example Domain"},
      {__LINE__, ok_head(chunked) + "zz\r\n" + PAGE + "\r\n0\r\n\r\n",
       "I/O error: the chunk length of a chunked body is not a valid size"},
      {__LINE__, ok_head(chunked) + "5\r\n<titleXX\r\n0\r\n\r\n",
       "I/O error: chunk did not end after reading the expected amount of bytes"},
  });
}

TEST(FetchResponse, RefusesAContentLengthThatIsNotADecimalNumber) {
  const std::string invalid = "HTTP error: " + std::string(INVALID_CONTENT_LENGTH);
  check_responses({
      {__LINE__, ok_head("Content-Length: abc\r\n\r\n") + PAGE, invalid},
      {__LINE__, ok_head("Content-Length: 12abc\r\n\r\n") + PAGE, invalid},
      {__LINE__, ok_head("Content-Length: -1\r\n\r\n") + PAGE, invalid},
      {__LINE__, ok_head("Content-Length: 99999999999999999999999\r\n\r\n") + PAGE, invalid},
  });
}

TEST(FetchResponse, ReportsABodyCutShortAsAnIoError) {
  PageServer server(Reply::raw(ok_head("Content-Length: 1000\r\n\r\n") + PAGE));
  const Result result = fetch_page(server.url("/"), quick());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), WebPageError::Kind::Io);
}

TEST(FetchResponse, StreamsABodyThatArrivesInSmallPieces) {
  Reply reply;
  reply.send(ok_head("\r\n")).send_slowly("<html><head><title>Slow &amp; steady</title>", 3, 5ms);
  PageServer server(reply);
  EXPECT_EQ(show(fetch_page(server.url("/"), quick())), "ok: Slow & steady");
}

TEST(FetchResponse, ReadsTheWholeBodyIntoTheMetadata) {
  const std::string filler(1 << 20, 'x');  // past any single read buffer
  const std::string body =
      "<head><title>Big</title></head><body>" + filler + "<meta name=\"description\" content=\"at the end\"></body>";
  PageServer server(Reply::html(body));
  const Result result = fetch_page(server.url("/"), quick());
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(*result, (WebPage{"Big", "at the end", std::nullopt, std::nullopt}));
}

TEST(FetchResponse, ReportsAConnectionRefusedWithTheSystemsText) {
  const test::RefusingPort refusing;
  EXPECT_EQ(show(fetch_page(refusing.url("/"), quick())), "HTTP error: Connection refused");
}

// ---- Redirects ------------------------------------------------------------------------------

TEST(FetchRedirect, FollowsTheFourRedirectStatusesWithALocation) {
  for (const int status : {301, 302, 303, 307}) {
    SCOPED_TRACE(status);
    PageServer server(test::routes({{"/old", Reply::redirect(status, "/new")}, {"/new", Reply::html(PAGE)}}));
    EXPECT_EQ(show(fetch_page(server.url("/old"), quick())), "ok: Example Domain");
    ASSERT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(server.requests()[1].target, "/new");
  }
}

TEST(FetchRedirect, ResolvesLocationsAgainstTheCurrentUrl) {
  struct Case {
    int line;
    std::string location;
    std::string target;  // requested second
  };
  const Case cases[] = {
      {__LINE__, "/x/y?z", "/x/y?z"},
      {__LINE__, "sibling", "/dir/sibling"},
      {__LINE__, "../up", "/up"},
      {__LINE__, "?q=2", "/dir/start?q=2"},
      {__LINE__, "/x#fragment", "/x"},
      {__LINE__, "  /padded  ", "/padded"},
      {__LINE__, "../\xC3\xA4/%41", "/\xC3\xA4/%41"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    PageServer server([&](const test::ReceivedRequest& request) {
      return request.target == "/dir/start" ? Reply::redirect(302, c.location) : Reply::html(PAGE);
    });
    EXPECT_EQ(show(fetch_page(server.url("/dir/start"), quick())), "ok: Example Domain");
    ASSERT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(server.requests()[1].target, c.target);
  }
}

TEST(FetchRedirect, FollowsAnAbsoluteLocationToAnotherServer) {
  PageServer target(Reply::html(PAGE));
  PageServer origin(Reply::redirect(301, target.url("/landing")));
  EXPECT_EQ(show(fetch_page(origin.url("/"), quick())), "ok: Example Domain");
  ASSERT_EQ(target.requests().size(), 1u);
  EXPECT_EQ(target.requests()[0].header("Host"), "127.0.0.1:" + std::to_string(target.port()));
}

// A chain /0 -> /1 -> ... -> /{length} answering 200 at its end.
PageServer chain(int length) {
  return PageServer([length](const test::ReceivedRequest& request) {
    const int step = std::stoi(request.target.substr(1));
    if (step >= length) return Reply::html(PAGE);
    return Reply::redirect(302, "/" + std::to_string(step + 1));
  });
}

TEST(FetchRedirect, FollowsTenRedirectsButNotEleven) {
  {
    PageServer server = chain(10);
    EXPECT_EQ(show(fetch_page(server.url("/0"), quick())), "ok: Example Domain");
    EXPECT_EQ(server.requests().size(), 11u);
  }
  {
    PageServer server = chain(11);
    EXPECT_EQ(show(fetch_page(server.url("/0"), quick())), "HTTP error: too many redirections (over the max)");
    EXPECT_EQ(server.requests().size(), 11u);
  }
}

TEST(FetchRedirect, FailsOnRedirectsItCannotFollow) {
  struct Case {
    int line;
    Reply reply;
    std::string expected;
  };
  const Case cases[] = {
      {__LINE__, Reply::redirect(302, std::nullopt), "HTTP error: redirection location header missing"},
      {__LINE__, Reply::redirect(307, "ftp://127.0.0.1/file"),
       "HTTP error: was redirected to an absolute url with an invalid protocol"},
      {__LINE__, Reply::redirect(301, "javascript:alert(1)"),
       "HTTP error: was redirected to an absolute url with an invalid protocol"},
      {__LINE__, Reply::redirect(301, "/start"), "HTTP error: infinite redirection loop detected"},
      {__LINE__, Reply::redirect(301, "/start#again"), "HTTP error: infinite redirection loop detected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    PageServer server(c.reply);
    EXPECT_EQ(show(fetch_page(server.url("/start"), quick())), c.expected);
    EXPECT_EQ(server.requests().size(), 1u);
  }
}

TEST(FetchRedirect, DetectsALoopThroughAnotherUrl) {
  PageServer server(test::routes({{"/a", Reply::redirect(302, "/b")}, {"/b", Reply::redirect(302, "/a")}}));
  EXPECT_EQ(show(fetch_page(server.url("/a"), quick())), "HTTP error: infinite redirection loop detected");
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST(FetchRedirect, LogsEachRedirectAtDebugUnderTheClientsTarget) {
  test::LogCapture capture("debug");
  PageServer server(test::routes({{"/a", Reply::redirect(301, "/b")}, {"/b", Reply::html(PAGE)}}));
  ASSERT_TRUE(fetch_page(server.url("/a"), quick()));
  EXPECT_EQ(capture.records(), std::vector<std::string>{"DEBUG http_client redirect 301 from " + server.url("/a") +
                                                        " to " + server.url("/b")});
}

// ---- The deadline ---------------------------------------------------------------------------

TEST(FetchDeadline, FailsAsHttpWhileWaitingForTheHead) {
  PageServer server(Reply::never_answer());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(show(fetch_page(server.url("/"), quick(300ms))), "HTTP error: the timeout of the request was reached");
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 290ms);
  EXPECT_LT(took, 3s);
}

TEST(FetchDeadline, FailsAsIoWhileReadingTheBody) {
  Reply stalls;
  stalls.send(ok_head("Content-Length: 100000\r\n\r\n") + "<title>Partial").hold();
  Reply trickles;
  trickles.send(ok_head("\r\n")).send_slowly(std::string(1000, 'x'), 10, 20ms);
  for (const Reply& reply : {stalls, trickles}) {
    PageServer server(reply);
    EXPECT_EQ(show(fetch_page(server.url("/"), quick(300ms))), "I/O error: the timeout of the request was reached");
  }
}

TEST(FetchDeadline, CoversTheWholeRedirectChain) {
  // Each hop answers in time; together they do not.
  PageServer server([](const test::ReceivedRequest& request) {
    Reply reply;
    reply.pause(120ms);
    const int step = std::stoi(request.target.substr(1));
    const auto redirect = Reply::redirect(302, "/" + std::to_string(step + 1)).steps();
    reply.send(redirect.front().bytes);
    return reply;
  });
  EXPECT_EQ(show(fetch_page(server.url("/0"), quick(400ms))), "HTTP error: the timeout of the request was reached");
  EXPECT_LE(server.requests().size(), 4u);
}

TEST(FetchDeadline, DefaultsToFifteenSeconds) {
  PageServer server(Reply::never_answer());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(show(fetch_page(server.url("/"))), "HTTP error: the timeout of the request was reached");
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 14900ms);
  EXPECT_LT(took, 20s);
}

// ---- TLS ------------------------------------------------------------------------------------

TEST(FetchTls, FetchesOverVerifiedTls) {
  const auto& certificates = test::test_certificates();
  PageServer server(Reply::html(PAGE), test::PageServerOptions::https(certificates.server));
  FetchOptions options = quick();
  options.ca_file = certificates.ca_file;
  EXPECT_EQ(show(fetch_page(server.url("/secure?x"), options)), "ok: Example Domain");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].raw, "GET /secure?x HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                                          "\r\n" + USER_AGENT + "\r\n");
}

TEST(FetchTls, ReadsChunkedAndCloseDelimitedBodiesOverTls) {
  const auto& certificates = test::test_certificates();
  FetchOptions options = quick();
  options.ca_file = certificates.ca_file;
  for (const std::string& response :
       {ok_head("Transfer-Encoding: chunked\r\n\r\n") + "1d\r\n" + PAGE + "\r\n0\r\n\r\n", ok_head("\r\n") + PAGE}) {
    PageServer server(Reply::raw(response), test::PageServerOptions::https(certificates.server));
    EXPECT_EQ(show(fetch_page(server.url("/"), options)), "ok: Example Domain");
  }
}

TEST(FetchTls, VerifiesTheHostByNameAndByAddress) {
  const auto& certificates = test::test_certificates();
  FetchOptions options = quick();
  options.ca_file = certificates.ca_file;
  PageServer v4(Reply::html(PAGE), test::PageServerOptions::https(certificates.server));
  const std::string port = std::to_string(v4.port());
  // localhost is checked as a DNS name (and sent as SNI), 127.0.0.1 as an IP address.
  EXPECT_EQ(show(fetch_page("https://localhost:" + port + "/", options)), "ok: Example Domain");
  EXPECT_EQ(show(fetch_page("https://127.0.0.1:" + port + "/", options)), "ok: Example Domain");

  std::unique_ptr<PageServer> v6;
  try {
    auto v6_options = test::PageServerOptions::https(certificates.server);
    v6_options.ipv6 = true;
    v6 = std::make_unique<PageServer>(Reply::html(PAGE), v6_options);
  } catch (const std::exception& error) {
    GTEST_SKIP() << "no IPv6 loopback: " << error.what();
  }
  EXPECT_EQ(show(fetch_page(v6->url("/"), options)), "ok: Example Domain");
}

TEST(FetchTls, RefusesACertificateTheSystemStoreDoesNotTrust) {
  PageServer server(Reply::html(PAGE), test::PageServerOptions::https(test::test_certificates().server));
  const Result result = fetch_page(server.url("/"), quick());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), WebPageError::Kind::Http);
  EXPECT_EQ(result.error().detail(), "server certificate is not trusted (unable to get local issuer certificate)");
  EXPECT_EQ(server.requests().size(), 0u);
}

TEST(FetchTls, RefusesACertificateForAnotherHostName) {
  test::TempDir directory;
  const auto certificates = test::make_test_certificates(directory.path(), "DNS:elsewhere.test");
  PageServer server(Reply::html(PAGE), test::PageServerOptions::https(certificates.server));
  FetchOptions options = quick();
  options.ca_file = certificates.ca_file;
  const Result result = fetch_page(server.url("/"), options);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), WebPageError::Kind::Http);
  EXPECT_EQ(result.error().detail(), "server certificate does not name the host 127.0.0.1");
  EXPECT_EQ(server.requests().size(), 0u);
}

TEST(FetchTls, SaysWhatIsWrongWithTheCertificate) {
  struct Case {
    int line;
    test::CertificateOptions certificate;
    std::string host;  // in the URL, with the server's port
    std::string expected;
  };
  const auto with = [](std::string alt_names, int days = 30, bool self_signed = false) {
    test::CertificateOptions options;
    options.alt_names = std::move(alt_names);
    options.days = days;
    options.self_signed = self_signed;
    return options;
  };
  const std::string both = "DNS:localhost,IP:127.0.0.1";
  const Case cases[] = {
      {__LINE__, with(both, -1), "127.0.0.1", "HTTP error: server certificate has expired"},
      {__LINE__, with(both, 30, true), "127.0.0.1",
       "HTTP error: server certificate is not trusted (self-signed certificate)"},
      // An address must be named as an address, a name as a name.
      {__LINE__, with("DNS:127.0.0.1"), "127.0.0.1", "HTTP error: server certificate does not name the host 127.0.0.1"},
      {__LINE__, with("IP:127.0.0.1"), "localhost", "HTTP error: server certificate does not name the host localhost"},
      // A wildcard stands for one whole label.
      {__LINE__, with("DNS:*host"), "localhost", "HTTP error: server certificate does not name the host localhost"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    test::TempDir directory;
    const auto certificates = test::make_test_certificates(directory.path(), c.certificate);
    PageServer server(Reply::html(PAGE), test::PageServerOptions::https(certificates.server));
    FetchOptions options = quick();
    options.ca_file = certificates.ca_file;
    EXPECT_EQ(show(fetch_page("https://" + c.host + ":" + std::to_string(server.port()) + "/", options)), c.expected);
    EXPECT_EQ(server.requests().size(), 0u);
  }
}

TEST(FetchTls, EndsAHandshakeThatNeverFinishesAtTheDeadline) {
  // A plain server takes the TLS client hello for the start of a request head and waits.
  PageServer server(Reply::never_answer());
  const std::string url = "https://127.0.0.1:" + std::to_string(server.port()) + "/";
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(show(fetch_page(url, quick(300ms))), "HTTP error: the timeout of the request was reached");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

TEST(FetchTls, FollowsARedirectFromHttpToHttps) {
  const auto& certificates = test::test_certificates();
  PageServer secure(Reply::html(PAGE), test::PageServerOptions::https(certificates.server));
  PageServer plain(Reply::redirect(301, secure.url("/")));
  FetchOptions options = quick();
  options.ca_file = certificates.ca_file;
  EXPECT_EQ(show(fetch_page(plain.url("/"), options)), "ok: Example Domain");
}

// ---- Diagnostics and threads ----------------------------------------------------------------

TEST(FetchDiagnostics, TracesConnectionStepsUnderTheClientsTarget) {
  test::LogCapture capture("http_client=trace");
  PageServer server(Reply::html(PAGE));
  ASSERT_TRUE(fetch_page(server.url("/"), quick()));
  const auto records = capture.records();
  ASSERT_FALSE(records.empty());
  bool connected = false;
  for (const auto& record : records) {
    EXPECT_TRUE(record.starts_with("TRACE http_client ")) << record;
    if (record.find("Connected to 127.0.0.1") != std::string::npos) connected = true;
  }
  EXPECT_TRUE(connected);
}

TEST(FetchConcurrency, FetchesOnSeveralThreadsAtOnce) {
  Reply slow;
  slow.pause(50ms).send(ok_head("\r\n") + PAGE);
  PageServer server(slow);
  std::vector<std::string> results(6);
  std::vector<std::thread> threads;
  for (auto& result : results) {
    threads.emplace_back([&] { result = show(fetch_page(server.url("/"), quick())); });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& result : results) EXPECT_EQ(result, "ok: Example Domain");
}

}  // namespace
}  // namespace stowlet::webpage
