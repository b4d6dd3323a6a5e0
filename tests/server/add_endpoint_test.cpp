/*
 * Tests the add and info form endpoints at two levels. The AddEndpoint fixture calls handle_add
 * directly with a hand-made request and a fake page fetcher, and reads the feed file back to see
 * what was stored. FormEndpointsOverHttp starts a real Server on its own thread and talks to it
 * through sockets, with pages coming from a loopback server. Both work on a feed file in a
 * temporary directory, and many tests compare its bytes before and after to prove that a refused
 * or duplicate request wrote nothing.
 */
#include "server/add_endpoint.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/json/parse.hpp>

#include "feed/atom_writer.hpp"
#include "feed/feed.hpp"
#include "server/form_intake.hpp"
#include "server/server.hpp"
#include "support/http_client.hpp"
#include "support/log_capture.hpp"
#include "support/page_server.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "webpage/fetch.hpp"

namespace stowlet::server {
namespace {

using test::read_file;
using webpage::WebPage;
using webpage::WebPageError;

// Letters and digits only, so it can go into a form body without being encoded.
constexpr std::string_view TOKEN = "0123456789abcdefghijABCDEFGHIJkl";
constexpr std::string_view FORM = "application/x-www-form-urlencoded";

// Serves the whole body in one read, or fails every read when `fails` is set.
std::string form_encode(std::string_view text) {
  // A space becomes %20 rather than a plus, and text beyond ASCII is encoded byte by byte, so an e
  // with an acute accent becomes %C3%A9.
  std::string out;
  for (const char c : text) {
    // isalnum is undefined for negative values other than EOF, and a plain char may be negative
    // for bytes from 0x80 up.
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) || c == '-' || c == '.' || c == '_' || c == '*') {
      out.push_back(c);
    } else {
      out += fmt::format("%{:02X}", byte);
    }
  }
  return out;
}

std::string add_form(std::string_view url, std::optional<std::string_view> title = std::nullopt) {
  std::string body = fmt::format("token={}&url={}", TOKEN, form_encode(url));
  // An empty title still sends the field; only an absent one leaves it out. The endpoint treats
  // the two differently.
  if (title) body += "&title=" + form_encode(*title);
  return body;
}

class AddEndpoint : public testing::Test {
 protected:
  // Each test starts from a valid feed without entries, written to disk, because the endpoint
  // reads the file and does not create it.
  void SetUp() override { ASSERT_TRUE(feed::Feed::create(store_.path()).value().save()); }

  // The answer to POST /add with the body as the HTTP component hands it over: unread when the
  // content type is refused, over the limit when too long, failed when `read_fails`. Whether
  // the answer came as work is kept in `ran_as_work_`.
  http::Response post(std::string body, std::optional<std::string_view> content_type = FORM, bool read_fails = false) {
    http::Request request;
    request.method = "POST";
    request.target = "/add";
    if (content_type) request.headers.push_back({"Content-Type", std::string(*content_type)});
    // Stands in for the step at which the HTTP side decides whether to read the body. The branches
    // follow that order, so a refused content type leaves the body unread however long it is.
    if (!check_content_type(request)) {
      request.body_status = http::BodyStatus::Unread;
    } else if (read_fails) {
      request.body_status = http::BodyStatus::Failed;
      request.body_error = std::make_error_code(std::errc::connection_reset);
    } else if (body.size() > MAX_BODY_SIZE) {
      request.body_status = http::BodyStatus::OverLimit;
    } else {
      request.body = std::move(body);
    }
    auto answer = handle_add(request, TOKEN, fetcher_, store_);
    ran_as_work_ = std::holds_alternative<http::Work>(answer);
    // Work is run at once on the test's own thread, so by the time post returns the file has its
    // final contents.
    if (ran_as_work_) return std::get<http::Work>(answer)();
    return std::get<http::Response>(std::move(answer));
  }

  std::vector<feed::atom::Entry> entries() const {
    auto feed = feed::Feed::read(store_.path());
    EXPECT_TRUE(feed) << (feed ? "" : feed.error().text());
    // A feed that cannot be read has already been recorded as a failure; the empty list merely
    // lets the caller carry on.
    return feed ? feed->document.entries : std::vector<feed::atom::Entry>{};
  }

  static void expect_answer(const http::Response& response, std::uint16_t status, std::string_view body) {
    EXPECT_EQ(response.status, status);
    // A fatal failure leaves only this helper, not the calling test, but it does prevent the
    // std::get below from throwing.
    ASSERT_TRUE(std::holds_alternative<std::string>(response.body));
    EXPECT_EQ(std::get<std::string>(response.body), body);
    // Exactly two fields, so the indexes below are in range and an extra field from the handler is
    // noticed.
    ASSERT_EQ(response.headers.size(), 2U);
    EXPECT_EQ(response.headers[0].name, "Content-Type");
    EXPECT_EQ(response.headers[0].value, "text/plain; charset=UTF-8");
    EXPECT_EQ(response.headers[1].name, "Access-Control-Allow-Origin");
    EXPECT_EQ(response.headers[1].value, "*");
  }

  // Declared before the store, whose initializer asks it for a path; members are built in this
  // order and destroyed in reverse.
  test::TempDir dir_;
  feed::Store store_{dir_.file("links.xml")};
  bool ran_as_work_ = false;
  std::vector<std::string> fetched_;
  // What the fake fetcher returns. It is read at the time of the call, so a test can change it
  // between posts.
  std::expected<WebPage, WebPageError> page_ = WebPage{};
  // Captures the fixture itself, and records each URL before answering so that tests can tell
  // whether and with what a fetch was made.
  PageFetcher fetcher_ = [this](std::string_view url) -> std::expected<WebPage, WebPageError> {
    fetched_.emplace_back(url);
    return page_;
  };
};

TEST_F(AddEndpoint, RefusesInTheOrderOfItsChecks) {
  const std::string token = fmt::format("token={}", TOKEN);
  struct Case {
    int line;
    std::optional<std::string_view> content_type;
    std::string body;
    bool read_fails;
    std::uint16_t status;
    std::string_view message;
  };
  // The rows follow the order of the checks: content type, body, token, URL. URLs are judged after
  // form decoding: "a+b" holds a space, "%25zz" becomes the broken escape "%zz", and "%23a%23b"
  // becomes two number signs. References without a scheme, such as "//example.com/", are refused,
  // as is a good url field followed by a bad one.
  const Case cases[] = {
      {__LINE__, std::nullopt, token, false, 400, "Missing Content-Type"},
      {__LINE__, "form", token, false, 415, "Unable to parse content type"},
      {__LINE__, "multipart/form-data; boundary=x", token, false, 415, "Unsupported media type"},
      {__LINE__, "application/x-www-form-urlencoded; charset=iso-8859-1", token, false, 415,
       "Unsupported character set"},
      {__LINE__, FORM, std::string(MAX_BODY_SIZE + 1, 'a'), false, 413, "POST body exceeded maximum size"},
      {__LINE__, FORM, token, true, 500, "Unable to read POST body"},
      {__LINE__, FORM, "url=https%3A%2F%2Fexample.com%2F&title=x", false, 400, "Missing token"},
      {__LINE__, FORM, "token=x&url=https%3A%2F%2Fexample.com%2F", false, 401, "Invalid token"},
      {__LINE__, FORM, "token=", false, 401, "Invalid token"},
      {__LINE__, FORM, token, false, 400, "Invalid URL"},
      {__LINE__, FORM, token + "&url=", false, 400, "Invalid URL"},
      {__LINE__, FORM, token + "&url=example.com%2Fpath", false, 400, "Invalid URL"},
      {__LINE__, FORM, token + "&url=%2Fpath", false, 400, "Invalid URL"},
      {__LINE__, FORM, token + "&url=%2F%2Fexample.com%2F", false, 400, "Invalid URL"},
      {__LINE__, FORM, token + "&url=https%3A%2F%2Fexample.com%2Fa+b", false, 400, "Invalid URL"},
      {__LINE__, FORM, token + "&url=+https%3A%2F%2Fexample.com%2F", false, 400, "Invalid URL"},
      {__LINE__, FORM, token + "&url=https%3A%2F%2Fexample.com%2F%0A", false, 400, "Invalid URL"},
      {__LINE__, FORM, token + "&url=https%3A%2F%2Fexample.com%2F%25zz", false, 400, "Invalid URL"},
      {__LINE__, FORM, token + "&url=https%3A%2F%2Fexample.com%2F%C3%A9", false, 400, "Invalid URL"},
      {__LINE__, FORM, token + "&url=https%3A%2F%2Fexample.com%2F%23a%23b", false, 400, "Invalid URL"},
      {__LINE__, FORM, token + "&url=https%3A%2F%2Fexample.com%2F&url=nope", false, 400, "Invalid URL"},
  };
  // Read once before the loop, so the comparison at the end covers all the rows together.
  const std::string before = read_file(store_.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "line " << c.line);
    expect_answer(post(c.body, c.content_type, c.read_fails), c.status, fmt::format("Failed: {}\n", c.message));
    EXPECT_FALSE(ran_as_work_);  // answered at once, on the event loop
  }
  // A refusal at any stage comes before the page is fetched.
  EXPECT_TRUE(fetched_.empty());
  EXPECT_EQ(read_file(store_.path()), before);
}

TEST_F(AddEndpoint, StoresTheParsedUriAsFetched) {
  struct Case {
    int line;
    std::string url;
    std::string stored;
  };
  // Parsing changes only the scheme, to lower case; the case of the host, the escapes, the query
  // and the fragment stay as sent. Schemes without a host are accepted too.
  const Case cases[] = {
      {__LINE__, "https://example.com/", "https://example.com/"},
      {__LINE__, "https://example.com/a%20b?q=1&r=%2F#section-2", "https://example.com/a%20b?q=1&r=%2F#section-2"},
      {__LINE__, "HTTPS://Example.COM/Path", "https://Example.COM/Path"},
      {__LINE__, "http://[::1]:8080/x", "http://[::1]:8080/x"},
      {__LINE__, "urn:isbn:0451450523", "urn:isbn:0451450523"},
      {__LINE__, "mailto:someone@example.com", "mailto:someone@example.com"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "line " << c.line);
    // The list grows with each post, and the check below expects this row's fetch alone.
    fetched_.clear();
    expect_answer(post(add_form(c.url)), 201, "Added\n");
    ASSERT_EQ(fetched_, std::vector<std::string>{c.stored});
    const auto all = entries();
    // Taking back() of an empty vector is undefined, so this has to stop the test. New entries go
    // to the end of the feed, which makes back() this row's entry.
    ASSERT_FALSE(all.empty());
    ASSERT_EQ(all.back().links.size(), 1U);
    EXPECT_EQ(all.back().links[0].href, c.stored);
  }
}

TEST_F(AddEndpoint, PutsThePageMetadataIntoTheEntry) {
  // The values are title, description and author, in that order.
  page_ = WebPage{"Example", "A page", "Ann Author"};
  expect_answer(post(add_form("https://example.com/")), 201, "Added\n");
  const auto all = entries();
  ASSERT_EQ(all.size(), 1U);
  EXPECT_EQ(all[0].title, feed::atom::Text::plain("Example"));
  ASSERT_TRUE(all[0].summary);
  EXPECT_EQ(*all[0].summary, feed::atom::Text::plain("A page"));
  ASSERT_EQ(all[0].authors.size(), 1U);
  EXPECT_EQ(all[0].authors[0].name, "Ann Author");
}

TEST_F(AddEndpoint, AddsTheLinkWhenTheFetchFails) {
  test::LogCapture log("warn");
  // A page that cannot be fetched costs only its metadata: the link is stored all the same and the
  // answer is still 201.
  page_ = std::unexpected(WebPageError::io("Connection refused"));
  expect_answer(post(add_form("http://127.0.0.1:9/x")), 201, "Added\n");
  EXPECT_EQ(log.records(),
            std::vector<std::string>{"WARN stowlet::server Failed to fetch http://127.0.0.1:9/x: I/O error: Connection refused"});
  const auto all = entries();
  ASSERT_EQ(all.size(), 1U);
  EXPECT_EQ(all[0].title.value, "Untitled");
  EXPECT_TRUE(all[0].authors.empty());
}

TEST_F(AddEndpoint, OffersTheClientsTitle) {
  struct Case {
    int line;
    std::optional<std::string> fetched;
    std::optional<std::string> offered;
    std::string stored;
  };
  // The longer title wins, counted in bytes, and a tie keeps the fetched one. Two accented letters
  // make 4 bytes and beat "ab". The offered "ab\r\nc" has 5 bytes as sent but 4 once its CR LF is
  // an LF, so it only ties with "abcd" and loses. An offered empty title is stored as empty when
  // nothing was fetched; "Untitled" needs both to be absent.
  const Case cases[] = {
      {__LINE__, "Home", "A much longer title 22", "A much longer title 22"},
      {__LINE__, "A much longer title 22", "Short", "A much longer title 22"},
      {__LINE__, "abcd", "wxyz", "abcd"},
      {__LINE__, std::nullopt, "Offered", "Offered"},
      {__LINE__, std::nullopt, "", ""},
      {__LINE__, "", "x", "x"},
      {__LINE__, "Fetched", std::nullopt, "Fetched"},
      {__LINE__, std::nullopt, std::nullopt, "Untitled"},
      {__LINE__, "ab", "\xC3\xA9\xC3\xA9", "\xC3\xA9\xC3\xA9"},  // longer in bytes, not in characters
      // XML reads a CR as LF, so an offered CR LF or lone CR is stored as the LF it reads back as,
      // and the length compared is that of the stored text.
      {__LINE__, std::nullopt, "One\r\ntwo\rthree\n", "One\ntwo\nthree\n"},
      {__LINE__, "abcd", "ab\r\nc", "abcd"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "line " << c.line);
    page_ = WebPage{c.fetched, std::nullopt, std::nullopt};
    // The counter gives each row its own link; a repeated one would be answered as a duplicate and
    // its title never stored.
    expect_answer(post(add_form(fmt::format("https://example.com/{}", n++), c.offered)), 201, "Added\n");
    // Read directly rather than through entries(), because the round trip below needs the whole
    // document.
    const auto feed = feed::Feed::read(store_.path());
    ASSERT_TRUE(feed) << feed.error().text();
    ASSERT_FALSE(feed->document.entries.empty());
    EXPECT_EQ(feed->document.entries.back().title.value, c.stored);
    // The file reads back to exactly what was written.
    EXPECT_EQ(feed::atom::write_document(feed->document), read_file(store_.path()));
  }
}

TEST_F(AddEndpoint, LeavesTheFileUntouchedForADuplicate) {
  expect_answer(post(add_form("https://example.com/a")), 201, "Added\n");
  const std::string before = read_file(store_.path());
  // Equal bytes alone would not show that the file was left alone. A replaced file would get a new
  // inode, and one rewritten in place a new modification time, compared down to the nanosecond.
  struct stat first {};
  ASSERT_EQ(::stat(store_.path().c_str(), &first), 0);

  // Set up after the first post, so that it holds records of the duplicate alone, at any level.
  test::LogCapture log("trace");
  // The different title does not matter: a duplicate is recognised by its link, and the stored
  // title is kept.
  expect_answer(post(add_form("https://example.com/a", "Another title")), 201, "Duplicate\n");
  struct stat second {};
  ASSERT_EQ(::stat(store_.path().c_str(), &second), 0);
  EXPECT_EQ(read_file(store_.path()), before);
  EXPECT_EQ(first.st_ino, second.st_ino);
  EXPECT_EQ(first.st_mtim.tv_sec, second.st_mtim.tv_sec);
  EXPECT_EQ(first.st_mtim.tv_nsec, second.st_mtim.tv_nsec);
  // The save goes through this temporary file, so its absence shows that no save was begun or left
  // half done.
  EXPECT_FALSE(std::filesystem::exists(dir_.file("links.tmp")));
  EXPECT_TRUE(log.records().empty());

  // Links are compared as written: another case in the path is another link.
  expect_answer(post(add_form("https://example.com/A")), 201, "Added\n");
  EXPECT_EQ(entries().size(), 2U);
}

TEST_F(AddEndpoint, AnswersServerErrorsForTheFeedFileAndRecovers) {
  {
    // Each block has its own capture, so the record counts cover one failure at a time.
    test::LogCapture log("warn");
    std::filesystem::remove(store_.path());
    expect_answer(post(add_form("https://example.com/")), 500, "Failed: Unable to read feed file\n");
    // The system's message is built here, not spelled out, since its wording depends on the C
    // library.
    EXPECT_EQ(log.records(), std::vector<std::string>{"ERROR stowlet::server Unable to read feed file: I/O error: " +
                                                      std::make_error_code(std::errc::no_such_file_or_directory).message()});
    // A missing feed is reported and not quietly replaced by an empty one, which would hide the
    // loss of the old entries.
    EXPECT_FALSE(std::filesystem::exists(store_.path()));
  }
  {
    test::LogCapture log("warn");
    // Truncated XML is a feed error, where the missing file above is an I/O error; the client gets
    // the same answer for both and only the log tells them apart.
    std::ofstream(store_.path()) << "<feed";
    expect_answer(post(add_form("https://example.com/")), 500, "Failed: Unable to read feed file\n");
    ASSERT_EQ(log.records().size(), 1U);
    EXPECT_TRUE(log.records()[0].starts_with("ERROR stowlet::server Unable to read feed file: feed error: "))
        << log.records()[0];
  }
  {
    // A FIFO at the feed path is refused at once; opening it to read would wait for a writer.
    test::LogCapture log("warn");
    // mkfifo fails if the path exists, so the broken file has to go first.
    std::filesystem::remove(store_.path());
    ASSERT_EQ(::mkfifo(store_.path().c_str(), 0600), 0);
    expect_answer(post(add_form("https://example.com/")), 500, "Failed: Unable to read feed file\n");
    EXPECT_EQ(log.records(),
              std::vector<std::string>{"ERROR stowlet::server Unable to read feed file: I/O error: not a regular file"});
    std::filesystem::remove(store_.path());
  }
  {
    test::LogCapture log("warn");
    // The steps above leave nothing at the path, and this case needs a feed that reads well, so
    // that only the save can fail.
    ASSERT_TRUE(feed::Feed::create(store_.path()).value().save());
    const std::string before = read_file(store_.path());
    // A directory where the temporary file goes makes the save fail, even for root.
    std::filesystem::create_directory(dir_.file("links.tmp"));
    expect_answer(post(add_form("https://example.com/")), 500, "Failed: Error saving feed file\n");
    ASSERT_EQ(log.records().size(), 1U);
    EXPECT_TRUE(log.records()[0].starts_with("ERROR stowlet::server Unable to save feed: I/O error: "))
        << log.records()[0];
    // A failed save leaves the old feed whole, because the new text never reaches the real path.
    EXPECT_EQ(read_file(store_.path()), before);
    // Clears the obstacle, so that the post below can save.
    std::filesystem::remove(dir_.file("links.tmp"));
  }
  // The same store object works again once the file is usable, so the earlier failures left no
  // lasting state in it.
  expect_answer(post(add_form("https://example.com/")), 201, "Added\n");
  EXPECT_EQ(entries().size(), 1U);
}

TEST_F(AddEndpoint, GivesVideoLinksThePlayer) {
  page_ = WebPage{"A video", "About it", std::nullopt};
  expect_answer(post(add_form("https://www.youtube.com/watch?v=abc123&t=10")), 201, "Added\n");
  const auto all = entries();
  ASSERT_EQ(all.size(), 1U);
  ASSERT_TRUE(all[0].summary);
  EXPECT_EQ(all[0].summary->type, feed::atom::TextType::Html);
  EXPECT_TRUE(all[0].summary->value.starts_with("<iframe "));
  // Only the v parameter goes into the player's address. The closing quote right after abc123
  // shows that t=10 was dropped.
  EXPECT_NE(all[0].summary->value.find("src=\"https://www.youtube.com/embed/abc123\""), std::string::npos);
  // The page's description is kept, placed in a div after the player.
  EXPECT_TRUE(all[0].summary->value.ends_with("</iframe><div>About it</div>"));
}

// ---- Through a running Server, with the real page fetch against a loopback page server ----

using namespace std::chrono_literals;

std::string request_bytes(std::string_view target, std::string_view body,
                          std::optional<std::string_view> content_type = FORM, std::string_view extra = "") {
  // Asks the server to close the connection after its answer, as each request here uses a fresh
  // client.
  std::string bytes = fmt::format("POST {} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n", target);
  if (content_type) bytes += fmt::format("Content-Type: {}\r\n", *content_type);
  // The extra fields must bring their own line ends, since what follows them is the blank line
  // that ends the head. The length is always that of the full body, even when a caller later cuts
  // bytes off the end.
  bytes += fmt::format("Content-Length: {}\r\n{}\r\n", body.size(), extra);
  return bytes + std::string(body);
}

// Fetches only from the loopback page server; any other page fails at once without touching
// the network, the way an unreachable page would.
std::expected<WebPage, WebPageError> loopback_fetch(std::string_view url) {
  if (!url.starts_with("http://127.0.0.1:")) return std::unexpected(WebPageError::http("not fetched in tests"));
  return webpage::fetch_page(url);
}

// Must differ from the private token, so that each test can tell which of the two a request used.
constexpr std::string_view FEED_TOKEN = "feedtokenfeedtokenfeedtokenfeed1";
const std::string TWENTY_TWO = "A title of 22 bytes..";

class FormEndpointsOverHttp : public testing::Test {
 protected:
  void SetUp() override {
    feed_path_ = dir_.file("links.xml");
    // The server is handed a path only, so the feed has to be on disk before the first request.
    ASSERT_TRUE(feed::Feed::create(feed_path_).value().save());
    ServerOptions options;
    // Short, so that the test with a stalled body does not have to wait long for the server to
    // give up.
    options.stall_timeout = 300ms;
    // Port 0 lets the system choose a free port, which port() then asks for; a fixed number could
    // clash with another process.
    auto server = Server::create("127.0.0.1", 0, std::string(TOKEN), std::string(FEED_TOKEN), feed_path_,
                                 loopback_fetch, options);
    ASSERT_TRUE(server) << server.error();
    server_ = std::move(*server);
    // The thread holds its own shared_ptr, so the server lives for as long as run() is going.
    loop_ = std::thread([server = server_] { server->run(); });
  }
  void TearDown() override {
    // Stop has to come before join, or join would wait for a loop that has no reason to end. Both
    // are guarded because TearDown runs even when SetUp failed early, and destroying a thread that
    // was never joined ends the process.
    if (server_) server_->stop();
    if (loop_.joinable()) loop_.join();
  }

  [[nodiscard]] std::uint16_t port() const { return server_->local_endpoint().port(); }

  test::HttpResponse post(std::string_view target, std::string_view body,
                          std::optional<std::string_view> content_type = FORM) {
    test::RawClient client(port());
    client.send(request_bytes(target, body, content_type));
    auto response = client.read_response();
    EXPECT_TRUE(response) << "no response to POST " << target;
    // Without a response an empty one is returned, so the caller's checks fail in the usual way
    // instead of reading a value that is not there.
    return response.value_or(test::HttpResponse{});
  }

  static void expect_text(const test::HttpResponse& response, int status, std::string_view body) {
    EXPECT_EQ(response.status, status);
    EXPECT_EQ(response.body, body);
    EXPECT_EQ(response.header("Content-Type"), "text/plain; charset=UTF-8");
    EXPECT_EQ(response.header("Access-Control-Allow-Origin"), "*");
  }

  // The /info answer, a JSON object of exactly two strings, as a map; its headers checked.
  static std::map<std::string, std::string> info_json(const test::HttpResponse& response) {
    EXPECT_EQ(response.header("Content-Type"), "application/json");
    EXPECT_EQ(response.header("Access-Control-Allow-Origin"), "*");
    boost::system::error_code error;
    // The overload with an error code reports bad JSON there rather than by throwing, which keeps
    // the failure inside the test.
    const auto value = boost::json::parse(response.body, error);
    EXPECT_FALSE(error) << response.body;
    EXPECT_TRUE(value.is_object()) << response.body;
    // The checks above do not stop the helper, and as_object on any other kind of value would
    // fail.
    if (error || !value.is_object()) return {};
    std::map<std::string, std::string> members;
    for (const auto& member : value.as_object()) {
      EXPECT_TRUE(member.value().is_string()) << response.body;
      if (member.value().is_string()) members[std::string(member.key())] = member.value().as_string();
    }
    // Counted after collecting, so a member that is not a string shows up here as well.
    EXPECT_EQ(members.size(), 2U) << response.body;
    return members;
  }

  std::vector<feed::atom::Entry> entries() const {
    auto feed = feed::Feed::read(feed_path_);
    EXPECT_TRUE(feed) << (feed ? "" : feed.error().text());
    return feed ? feed->document.entries : std::vector<feed::atom::Entry>{};
  }

  // Declared first and therefore destroyed last, after TearDown has already stopped the server
  // that fetches from it.
  test::PageServer pages_{test::routes({
      {"/article", test::Reply::html("<html><head><title>An article</title>"
                                     "<meta name=\"description\" content=\"What it is about\">"
                                     "<meta name=\"author\" content=\"Ann Author\"></head><body>x</body></html>")},
      {"/short", test::Reply::html("<title>Home</title>")},
      {"/long", test::Reply::html("<title>" + TWENTY_TWO + "</title>")},
  })};
  test::TempDir dir_;
  std::filesystem::path feed_path_;
  std::shared_ptr<Server> server_;
  std::thread loop_;
};

TEST_F(FormEndpointsOverHttp, AddsAFetchedPageWithItsMetadata) {
  const auto url = pages_.url("/article");
  // No title is offered, so the title, summary and author checked below can come only from the
  // fetched page.
  expect_text(post("/add", add_form(url)), 201, "Added\n");
  const auto all = entries();
  ASSERT_EQ(all.size(), 1U);
  EXPECT_EQ(all[0].title, feed::atom::Text::plain("An article"));
  ASSERT_TRUE(all[0].summary);
  EXPECT_EQ(*all[0].summary, feed::atom::Text::plain("What it is about"));
  ASSERT_EQ(all[0].authors.size(), 1U);
  EXPECT_EQ(all[0].authors[0].name, "Ann Author");
  ASSERT_EQ(all[0].links.size(), 1U);
  EXPECT_EQ(all[0].links[0].href, url);
  // One post leads to exactly one request for the page.
  ASSERT_EQ(pages_.requests().size(), 1U);
  EXPECT_EQ(pages_.requests()[0].target, "/article");
}

TEST_F(FormEndpointsOverHttp, AddsALinkWhosePageCannotBeFetched) {
  // The inner block ends the page server but keeps its URL, which then names a port where it no
  // longer listens.
  std::string closed;
  {
    test::PageServer gone(test::Reply::html(""));
    closed = gone.url("/gone");
  }
  test::LogCapture log("warn");
  expect_text(post("/add", add_form(closed, "Offered")), 201, "Added\n");
  const auto records = log.records();
  ASSERT_EQ(records.size(), 1U);
  // Only the start is compared, because the rest is the system's reason for the failure.
  EXPECT_TRUE(records[0].starts_with("WARN stowlet::server Failed to fetch " + closed + ": ")) << records[0];
  const auto all = entries();
  ASSERT_EQ(all.size(), 1U);
  EXPECT_EQ(all[0].title.value, "Offered");
  EXPECT_EQ(all[0].links.at(0).href, closed);
}

TEST_F(FormEndpointsOverHttp, KeepsTheLongerOfFetchedAndOfferedTitle) {
  // The two posts take the rule from both sides: here the client offers the longer title, below
  // the page has it. Both entries must end up with the same long title.
  expect_text(post("/add", add_form(pages_.url("/short"), TWENTY_TWO)), 201, "Added\n");
  expect_text(post("/add", add_form(pages_.url("/long"), "Short")), 201, "Added\n");
  const auto all = entries();
  ASSERT_EQ(all.size(), 2U);
  EXPECT_EQ(all[0].title.value, TWENTY_TWO);
  EXPECT_EQ(all[1].title.value, TWENTY_TWO);
}

TEST_F(FormEndpointsOverHttp, AnswersDuplicateWithoutRewritingTheFile) {
  const auto url = pages_.url("/article");
  expect_text(post("/add", add_form(url)), 201, "Added\n");
  const std::string before = read_file(feed_path_);
  struct stat first {};
  ASSERT_EQ(::stat(feed_path_.c_str(), &first), 0);
  // Same link, second post: the status is 201 as before, and only the body tells the client that
  // nothing was added.
  expect_text(post("/add", add_form(url)), 201, "Duplicate\n");
  struct stat second {};
  ASSERT_EQ(::stat(feed_path_.c_str(), &second), 0);
  EXPECT_EQ(read_file(feed_path_), before);
  // The inode and both parts of the modification time must match, which rules out a rewrite with
  // the same bytes.
  EXPECT_EQ(first.st_ino, second.st_ino);
  EXPECT_EQ(first.st_mtim.tv_sec, second.st_mtim.tv_sec);
  EXPECT_EQ(first.st_mtim.tv_nsec, second.st_mtim.tv_nsec);
}

TEST_F(FormEndpointsOverHttp, SurvivesADeletedFeedFile) {
  // Only errors are captured, so the single record expected below is the one about the feed file.
  test::LogCapture log("error");
  std::filesystem::remove(feed_path_);
  expect_text(post("/add", add_form(pages_.url("/article"))), 500, "Failed: Unable to read feed file\n");
  ASSERT_EQ(log.records().size(), 1U);
  EXPECT_TRUE(log.records()[0].starts_with("ERROR stowlet::server Unable to read feed file: I/O error: "));
  // The loop goes on: the next requests are served.
  EXPECT_EQ(info_json(post("/info", fmt::format("token={}", TOKEN)))["status"], "ok");
  // Put back while the server is running. The next add succeeds without a restart, so the file is
  // read anew for a request and not held in memory.
  ASSERT_TRUE(feed::Feed::create(feed_path_).value().save());
  expect_text(post("/add", add_form(pages_.url("/article"))), 201, "Added\n");
}

TEST_F(FormEndpointsOverHttp, GivesAVideoLinkThePlayer) {
  test::LogCapture log("warn");
  // loopback_fetch refuses this address, so the title comes from the form and the player is made
  // from the link alone.
  expect_text(post("/add", add_form("https://www.youtube.com/watch?v=dQw4w9WgXcQ", "A video")), 201, "Added\n");
  const auto all = entries();
  ASSERT_EQ(all.size(), 1U);
  EXPECT_EQ(all[0].title.value, "A video");
  ASSERT_TRUE(all[0].summary);
  EXPECT_EQ(all[0].summary->type, feed::atom::TextType::Html);
  EXPECT_NE(all[0].summary->value.find("src=\"https://www.youtube.com/embed/dQw4w9WgXcQ\""), std::string::npos)
      << all[0].summary->value;
}

TEST_F(FormEndpointsOverHttp, RefusesOverTheWireWithTheCorsHeader) {
  // The URL is good here, so the token alone is the reason for the refusal.
  expect_text(post("/add", fmt::format("token=x&url={}", form_encode(pages_.url("/article")))), 401,
              "Failed: Invalid token\n");
  expect_text(post("/add", "{}", "application/json"), 415, "Failed: Unsupported media type\n");
  expect_text(post("/add", fmt::format("token={}&url=example.com", TOKEN)), 400, "Failed: Invalid URL\n");
  // No refused request may cause a page to be fetched, not even the one with a good URL and a
  // wrong token.
  EXPECT_TRUE(pages_.requests().empty());
  EXPECT_TRUE(entries().empty());
}

TEST_F(FormEndpointsOverHttp, InfoAnswersJsonForEveryOutcome) {
  struct Case {
    int line;
    std::optional<std::string_view> content_type;
    std::string body;
    int status;
    std::string_view key;
    std::string_view value;
  };
  // Success carries status and version, failure carries status and message. The token with an
  // extra x shows that a matching beginning is not enough.
  const Case cases[] = {
      {__LINE__, FORM, fmt::format("url=x&token={}", TOKEN), 200, "version", "0.4.0"},
      {__LINE__, FORM, "url=x", 400, "message", "Missing token"},
      {__LINE__, FORM, fmt::format("token={}x", TOKEN), 401, "message", "Invalid token"},
      {__LINE__, "application/json", "{\"token\":\"x\"}", 415, "message", "Unsupported media type"},
      {__LINE__, std::nullopt, "token=x", 400, "message", "Missing Content-Type"},
  };
  const std::string before = read_file(feed_path_);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "line " << c.line);
    const auto response = post("/info", c.body, c.content_type);
    EXPECT_EQ(response.status, c.status);
    // Not const, because operator[] on a map inserts an empty string for a missing key. A missing
    // member then fails the comparison instead of throwing.
    auto json = info_json(response);
    EXPECT_EQ(json["status"], c.status == 200 ? "ok" : "error");
    EXPECT_EQ(json[std::string(c.key)], c.value);
  }
  EXPECT_EQ(read_file(feed_path_), before);
}

TEST_F(FormEndpointsOverHttp, SendsContinueOnlyWhenTheBodyIsRead) {
  const std::string body = fmt::format("token={}", TOKEN);
  const auto head = [&](std::string_view content_type) {
    std::string bytes = request_bytes("/info", body, content_type, "Expect: 100-continue\r\n");
    // Cuts the body off again, leaving a head that still announces its full length, as a client
    // waiting for permission to send would do.
    bytes.resize(bytes.size() - body.size());
    return bytes;
  };
  {
    // Refused on its Content-Type: the final answer comes at once, with no interim response.
    test::RawClient client(port());
    client.send(head("text/plain"));
    const auto response = client.read_response();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 415);
    EXPECT_EQ(info_json(*response)["message"], "Unsupported media type");
  }
  {
    test::RawClient client(port());
    client.send(head(FORM));
    // This read must return before any of the body is sent; a server that waited for the body
    // first would leave both sides waiting.
    const auto interim = client.read_response();
    ASSERT_TRUE(interim);
    EXPECT_EQ(interim->status_line, "HTTP/1.1 100 Continue");
    client.send(body);
    // Read from the same connection: the interim answer does not end the exchange, and the final
    // one follows the body.
    const auto response = client.read_response();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(info_json(*response)["status"], "ok");
  }
}

TEST_F(FormEndpointsOverHttp, AnswersAStalledBodyAndGoesOn) {
  test::LogCapture log("error");
  test::RawClient client(port());
  // The head announces 100 bytes and only 10 follow, so the server waits for 90 that never come,
  // until the 300 ms stall limit set in SetUp.
  std::string bytes = request_bytes("/info", std::string(100, 'a'));
  bytes.resize(bytes.size() - 90);  // ten bytes of the body, then nothing
  client.send(bytes);
  // The client is still connected and idle, so the stall itself and not a closed connection has to
  // bring this answer.
  const auto response = client.read_response();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 500);
  EXPECT_EQ(info_json(*response)["message"], "Unable to read POST body");
  ASSERT_FALSE(log.records().empty());
  EXPECT_TRUE(log.records()[0].starts_with("ERROR stowlet::server Unable to read POST body: ")) << log.records()[0];
  // A new connection is served as usual, so the stalled one did not block the loop.
  EXPECT_EQ(info_json(post("/info", fmt::format("token={}", TOKEN)))["status"], "ok");
}

}  // namespace
}  // namespace stowlet::server
