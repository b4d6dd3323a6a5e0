#include "server/internal/add_endpoint.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/url/parse.hpp>

#include "base/constants.hpp"
#include "feed/internal/atom_writer.hpp"
#include "feed/feed.hpp"
#include "server/internal/form_intake.hpp"
#include "server/server.hpp"
#include "support/files.hpp"
#include "support/http_client.hpp"
#include "support/log_capture.hpp"
#include "support/page_server.hpp"
#include "support/process.hpp"
#include "support/tokens.hpp"
#include "webpage/fetch.hpp"
#include "webpage/internal/metadata.hpp"

namespace stowlet::server {
namespace {

using namespace std::chrono_literals;
using test::read_file;
using webpage::WebPage;
using webpage::WebPageError;

constexpr std::string_view TOKEN = test::PRIVATE_TOKEN;
using test::FEED_TOKEN;
constexpr std::string_view FORM = "application/x-www-form-urlencoded";

// The text percent-encoded as a browser encodes a form field: everything but letters, digits
// and "-._*".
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

// The error a fetch gives for a page whose connection is refused.
WebPageError refused() { return WebPageError::http(std::make_error_code(std::errc::connection_refused).message()); }

// What the linked page answers when it is fetched: its HTML, or nothing at all, its connection
// being refused.
struct Page {
  std::optional<std::string> html;

  static Page serving(std::string html) { return {std::move(html)}; }
  static Page refusing() { return {}; }
};

const std::string ARTICLE =
    "<html><head><title>An article</title>"
    "<meta name=\"description\" content=\"What it is about\">"
    "<meta name=\"author\" content=\"Ann Author\"></head><body>x</body></html>";

// How the body of a request arrives: whole, or half of it before the client falls silent.
enum class Body { Whole, Stalls };

// The two ways an add is driven: the handler called with a fake fetcher that answers what the
// page would give, or a running Server whose real fetch asks a loopback page server.
enum class Way { Handler, OverHttp };

std::string_view name(Way way) { return way == Way::Handler ? "Handler" : "OverHttp"; }
void PrintTo(Way way, std::ostream* out) { *out << name(way); }

// An answer as its client sees it, whichever way it came.
struct Answered {
  int status = 0;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;

  [[nodiscard]] std::optional<std::string> header(std::string_view name) const {
    for (const auto& [field, value] : headers) {
      const auto lower = [](unsigned char c) { return std::tolower(c); };
      if (std::ranges::equal(field, name, {}, lower, lower)) {
        return value;
      }
    }
    return std::nullopt;
  }
};

class AddFixture : public testing::Test {
 protected:
  explicit AddFixture(Way way) : way_(way) {}

  void SetUp() override {
    ASSERT_TRUE(feed::Feed::create(feed_path_).value().save());
    if (way_ == Way::OverHttp) start_server();
  }
  void TearDown() override {
    if (server_) server_->stop();
    if (loop_.joinable()) loop_.join();
  }

  // The answer to POST /add with this body. Over HTTP it goes on the wire as it is; at the
  // handler the request comes as the HTTP component would hand it over: unread when the content
  // type is refused, over the limit when too long, failed when it stalls. Whether the answer
  // came as work is kept in `ran_as_work_`.
  Answered post(std::string body, std::optional<std::string_view> content_type = FORM, Body arrives = Body::Whole) {
    if (way_ == Way::OverHttp) return post_over_http(body, content_type, arrives);
    auto answer = handle_add(form_request(std::move(body), content_type, arrives), TOKEN, fetcher_, {}, store_);
    ran_as_work_ = std::holds_alternative<http::Work>(answer);
    return answered(ran_as_work_ ? std::get<http::Work>(answer)() : std::get<http::Response>(std::move(answer)));
  }

  static http::Request form_request(std::string body, std::optional<std::string_view> content_type, Body arrives) {
    http::Request request;
    request.method = "POST";
    request.target = "/add";
    if (content_type) request.headers.push_back({"Content-Type", std::string(*content_type)});
    if (!check_content_type(request)) {
      request.body_status = http::BodyStatus::Unread;
    } else if (arrives == Body::Stalls) {
      request.body_status = http::BodyStatus::Failed;
      request.body_error = std::make_error_code(std::errc::timed_out);
    } else if (body.size() > MAX_BODY_SIZE) {
      request.body_status = http::BodyStatus::OverLimit;
    } else {
      request.body = std::move(body);
    }
    return request;
  }

  static Answered answered(http::Response response) {
    Answered result{response.status, {}, {}};
    for (auto& field : response.headers) result.headers.emplace_back(std::move(field.name), std::move(field.value));
    EXPECT_TRUE(std::holds_alternative<std::string>(response.body));
    if (auto* text = std::get_if<std::string>(&response.body)) result.body = std::move(*text);
    return result;
  }

  // Every answer of the endpoint is one line of text that pages of any origin may read. The
  // handler adds nothing else; on the wire the HTTP component adds its framing.
  void expect_answer(const Answered& answer, int status, std::string_view body) const {
    EXPECT_EQ(answer.status, status);
    EXPECT_EQ(answer.body, body);
    EXPECT_EQ(answer.header("Content-Type"), "text/plain; charset=UTF-8");
    EXPECT_EQ(answer.header("Access-Control-Allow-Origin"), "*");
    if (way_ == Way::Handler) {
      EXPECT_EQ(answer.headers,
                (std::vector<std::pair<std::string, std::string>>{{"Content-Type", "text/plain; charset=UTF-8"},
                                                                  {"Access-Control-Allow-Origin", "*"}}));
    }
  }

  // What the linked pages answer from now on.
  void serve(Page page) {
    std::lock_guard lock(mutex_);
    page_ = std::move(page);
  }

  // The URLs the fetcher was asked for since the last call. Over HTTP every one that found its
  // page also reached the page server.
  std::vector<std::string> take_fetched() {
    const std::size_t requests = pages_ ? pages_->requests().size() : 0;
    std::lock_guard lock(mutex_);
    if (pages_) {
      EXPECT_EQ(requests, served_);
    }
    return std::exchange(fetched_, {});
  }

  std::vector<feed::atom::Entry> entries() const {
    auto feed = feed::Feed::read(feed_path_);
    EXPECT_TRUE(feed) << (feed ? "" : feed.error().text());
    return feed ? feed->document.entries : std::vector<feed::atom::Entry>{};
  }

  // Over HTTP only.
  [[nodiscard]] std::uint16_t port() const { return server_->local_endpoint().port(); }

  const Way way_;
  test::TempDir dir_;
  const std::filesystem::path feed_path_ = dir_.file("links.xml");
  feed::Store store_{feed_path_};
  bool ran_as_work_ = false;
  // The fetch at the handler: the metadata read from the page's HTML as the real fetch reads
  // it, or the refusal the real fetch reports.
  PageFetcher fetcher_ = [this](std::string_view url, std::stop_token) -> std::expected<WebPage, WebPageError> {
    const Page page = fetched(url);
    if (!page.html) return std::unexpected(refused());
    webpage::MetadataExtractor extractor;
    extractor.feed(*page.html);
    return extractor.finish();
  };

 private:
  void start_server() {
    pages_.emplace([this](const test::ReceivedRequest&) {
      std::lock_guard lock(mutex_);
      // No charset, as the fetch at the handler reads the page: the page's bytes decide.
      return page_.html ? test::Reply::html(*page_.html, "text/html") : test::Reply::response(500, "Not Here", {});
    });
    refusing_.emplace();
    ServerOptions options;
    options.stall_timeout = 300ms;
    auto server = Server::create(
        "127.0.0.1", 0, std::string(TOKEN), std::string(FEED_TOKEN), feed_path_,
        [this](std::string_view url, std::stop_token) { return webpage::fetch_page(on_loopback(url)); }, options);
    ASSERT_TRUE(server) << server.error().text();
    server_ = std::move(*server);
    loop_ = std::thread([server = server_] { server->run(); });
  }

  // Notes the URL asked for and returns what its page answers.
  Page fetched(std::string_view url) {
    std::lock_guard lock(mutex_);
    fetched_.emplace_back(url);
    return page_;
  }

  // What the real fetch is given over HTTP: a web address goes, with its path and query, to the
  // page server, or to the refusing port when the page is not to be had, as if every name
  // resolved there; anything else goes as it is, and the fetch refuses it.
  std::string on_loopback(std::string_view url) {
    const Page page = fetched(url);
    const auto parsed = boost::urls::parse_uri(url);
    if (!parsed || (parsed->scheme() != "http" && parsed->scheme() != "https")) return std::string(url);
    std::string target = parsed->encoded_path().empty() ? "/" : std::string(parsed->encoded_path());
    if (parsed->has_query()) target += "?" + std::string(parsed->encoded_query());
    if (!page.html) return refusing_->url(target);
    std::lock_guard lock(mutex_);
    ++served_;
    return pages_->url(target);
  }

  Answered post_over_http(std::string_view body, std::optional<std::string_view> content_type, Body arrives) {
    test::RawClient client(port());
    std::string bytes = request_bytes("/add", body, content_type);
    if (arrives == Body::Stalls) bytes.resize(bytes.size() - body.size() / 2);
    client.send(bytes);
    auto response = client.read_response();
    EXPECT_TRUE(response) << "no response to POST /add";
    if (!response) return {};
    return {response->status, std::move(response->body), std::move(response->headers)};
  }

  std::mutex mutex_;
  Page page_ = Page::serving("<p>Nothing said about it</p>");
  std::vector<std::string> fetched_;
  std::size_t served_ = 0;  // fetches that found their page
  std::optional<test::PageServer> pages_;
  std::optional<test::RefusingPort> refusing_;
  std::shared_ptr<Server> server_;
  std::thread loop_;
};

// ---- Each behaviour both ways: at the handler and through a running Server ----

class AddEndpoint : public AddFixture, public testing::WithParamInterface<Way> {
 protected:
  AddEndpoint() : AddFixture(GetParam()) {}
};

INSTANTIATE_TEST_SUITE_P(, AddEndpoint, testing::Values(Way::Handler, Way::OverHttp),
                         [](const testing::TestParamInfo<Way>& way) { return std::string(name(way.param)); });

struct Refusal {
  int line;
  std::optional<std::string_view> content_type;
  std::string body;
  Body arrives;
  int status;
  std::string_view message;
};

// In the order of the checks: the first that fails decides.
std::vector<Refusal> refusals() {
  const std::string token = fmt::format("token={}", TOKEN);
  return {
      {__LINE__, std::nullopt, token, Body::Whole, 400, "Missing Content-Type"},
      {__LINE__, "form", token, Body::Whole, 415, "Unable to parse content type"},
      {__LINE__, "multipart/form-data; boundary=x", token, Body::Whole, 415, "Unsupported media type"},
      {__LINE__, "application/json", "{}", Body::Whole, 415, "Unsupported media type"},
      {__LINE__, "application/x-www-form-urlencoded; charset=iso-8859-1", token, Body::Whole, 415,
       "Unsupported character set"},
      {__LINE__, FORM, std::string(MAX_BODY_SIZE + 1, 'a'), Body::Whole, 413, "POST body exceeded maximum size"},
      {__LINE__, FORM, token, Body::Stalls, 500, "Unable to read POST body"},
      {__LINE__, FORM, "url=https%3A%2F%2Fexample.com%2F&title=x", Body::Whole, 400, "Missing token"},
      {__LINE__, FORM, "token=x&url=https%3A%2F%2Fexample.com%2F", Body::Whole, 401, "Invalid token"},
      {__LINE__, FORM, "token=", Body::Whole, 401, "Invalid token"},
      {__LINE__, FORM, token, Body::Whole, 400, "Invalid URL"},
      {__LINE__, FORM, token + "&url=", Body::Whole, 400, "Invalid URL"},
      {__LINE__, FORM, token + "&url=example.com", Body::Whole, 400, "Invalid URL"},
      {__LINE__, FORM, token + "&url=example.com%2Fpath", Body::Whole, 400, "Invalid URL"},
      {__LINE__, FORM, token + "&url=%2Fpath", Body::Whole, 400, "Invalid URL"},
      {__LINE__, FORM, token + "&url=%2F%2Fexample.com%2F", Body::Whole, 400, "Invalid URL"},
      {__LINE__, FORM, token + "&url=https%3A%2F%2Fexample.com%2Fa+b", Body::Whole, 400, "Invalid URL"},
      {__LINE__, FORM, token + "&url=+https%3A%2F%2Fexample.com%2F", Body::Whole, 400, "Invalid URL"},
      {__LINE__, FORM, token + "&url=https%3A%2F%2Fexample.com%2F%0A", Body::Whole, 400, "Invalid URL"},
      {__LINE__, FORM, token + "&url=https%3A%2F%2Fexample.com%2F%25zz", Body::Whole, 400, "Invalid URL"},
      {__LINE__, FORM, token + "&url=https%3A%2F%2Fexample.com%2F%C3%A9", Body::Whole, 400, "Invalid URL"},
      {__LINE__, FORM, token + "&url=https%3A%2F%2Fexample.com%2F%23a%23b", Body::Whole, 400, "Invalid URL"},
      {__LINE__, FORM, token + "&url=https%3A%2F%2Fexample.com%2F&url=nope", Body::Whole, 400, "Invalid URL"},
  };
}

TEST_P(AddEndpoint, RefusesInTheOrderOfItsChecks) {
  const std::string before = read_file(feed_path_);
  for (const auto& c : refusals()) {
    SCOPED_TRACE(testing::Message() << "line " << c.line);
    expect_answer(post(c.body, c.content_type, c.arrives), c.status, fmt::format("Failed: {}\n", c.message));
  }
  EXPECT_TRUE(take_fetched().empty());
  EXPECT_EQ(read_file(feed_path_), before);
}

TEST_P(AddEndpoint, StoresTheParsedUriAsFetched) {
  struct Case {
    int line;
    std::string url;
    std::string stored;
  };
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
    expect_answer(post(add_form(c.url)), 201, "Added\n");
    EXPECT_EQ(take_fetched(), std::vector<std::string>{c.stored});
    const auto all = entries();
    ASSERT_FALSE(all.empty());
    ASSERT_EQ(all.back().links.size(), 1U);
    EXPECT_EQ(all.back().links[0].href, c.stored);
  }
}

TEST_P(AddEndpoint, PutsWhatThePageSaysIntoTheEntry) {
  const std::string refused_text = refused().text();
  struct Case {
    int line;
    std::string url;
    std::optional<std::string> offered;
    Page page;
    std::string title;
    feed::atom::Text summary;
    std::vector<std::string> authors;
    std::vector<std::string> records;  // at Warn and above
  };
  const Case cases[] = {
      {__LINE__,
       "https://example.com/article",
       std::nullopt,
       Page::serving(ARTICLE),
       "An article",
       feed::atom::Text::plain("What it is about"),
       {"Ann Author"},
       {}},
      // A page that cannot be fetched is logged, and its link is still added, with what is known.
      {__LINE__,
       "https://example.com/gone",
       std::nullopt,
       Page::refusing(),
       "Untitled",
       feed::atom::Text::html("<a href=\"https://example.com/gone\">https://example.com/gone</a>"),
       {},
       {"WARN stowlet::server Failed to fetch https://example.com/gone: " + refused_text}},
      {__LINE__,
       "http://127.0.0.1:9/x",
       "Offered",
       Page::refusing(),
       "Offered",
       feed::atom::Text::html("<a href=\"http://127.0.0.1:9/x\">http://127.0.0.1:9/x</a>"),
       {},
       {"WARN stowlet::server Failed to fetch http://127.0.0.1:9/x: " + refused_text}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "line " << c.line);
    serve(c.page);
    test::LogCapture log("warn");
    expect_answer(post(add_form(c.url, c.offered)), 201, "Added\n");
    EXPECT_EQ(log.records(), c.records);
    EXPECT_EQ(take_fetched(), std::vector<std::string>{c.url});
    const auto all = entries();
    ASSERT_FALSE(all.empty());
    const auto& entry = all.back();
    EXPECT_EQ(entry.title, feed::atom::Text::plain(c.title));
    EXPECT_EQ(entry.summary, c.summary);
    std::vector<std::string> authors;
    for (const auto& author : entry.authors) authors.push_back(author.name);
    EXPECT_EQ(authors, c.authors);
    ASSERT_EQ(entry.links.size(), 1U);
    EXPECT_EQ(entry.links[0].href, c.url);
  }
}

TEST_P(AddEndpoint, KeepsTheLongerOfFetchedAndOfferedTitleOrTheOfferedOverAGuess) {
  struct Case {
    int line;
    std::optional<std::string> fetched;
    std::optional<std::string> offered;
    std::string stored;
  };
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
      // A page that declares no encoding and is not UTF-8 is read as windows-1252, a guess: its
      // title is stored, but an offered one wins, however short.
      {__LINE__, "Caf\xE9", std::nullopt, "Caf\xC3\xA9"},
      {__LINE__, "Caf\xE9 au lait, the long title", "Short", "Short"},
      // XML reads a CR as LF, so an offered CR LF or lone CR is stored as the LF it reads back as,
      // and the length compared is that of the stored text.
      {__LINE__, std::nullopt, "One\r\ntwo\rthree\n", "One\ntwo\nthree\n"},
      {__LINE__, "abcd", "ab\r\nc", "abcd"},
      // Cut as a page's title is, at a whole character: no client grows the feed by more.
      {__LINE__, std::nullopt, std::string(html::MAX_TEXT_SIZE + 100, 't'), std::string(html::MAX_TEXT_SIZE, 't')},
      {__LINE__, std::nullopt, std::string(html::MAX_TEXT_SIZE - 1, 't') + "\xC3\xA9tail",
       std::string(html::MAX_TEXT_SIZE - 1, 't')},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "line " << c.line);
    serve(Page::serving(c.fetched ? fmt::format("<title>{}</title>", *c.fetched) : "<p>No title</p>"));
    expect_answer(post(add_form(fmt::format("https://example.com/{}", n++), c.offered)), 201, "Added\n");
    const auto feed = feed::Feed::read(feed_path_);
    ASSERT_TRUE(feed) << feed.error().text();
    ASSERT_FALSE(feed->document.entries.empty());
    EXPECT_EQ(feed->document.entries.back().title.value, c.stored);
    // The file reads back to exactly what was written.
    EXPECT_EQ(feed::atom::write_document(feed->document), read_file(feed_path_));
  }
}

TEST_P(AddEndpoint, GivesVideoLinksThePlayer) {
  struct Case {
    int line;
    std::string url;
    std::optional<std::string> offered;
    Page page;
    std::string id;
    std::string title;
    std::string after_player;  // the description, when the page has one
  };
  const Case cases[] = {
      {__LINE__, "https://www.youtube.com/watch?v=abc123&t=10", std::nullopt,
       Page::serving("<title>A video</title><meta name=\"description\" content=\"About it\">"), "abc123", "A video",
       "<div>About it</div>"},
      {__LINE__, "https://www.youtube.com/watch?v=dQw4w9WgXcQ", "A video", Page::refusing(), "dQw4w9WgXcQ", "A video",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "line " << c.line);
    serve(c.page);
    test::LogCapture log("warn");
    expect_answer(post(add_form(c.url, c.offered)), 201, "Added\n");
    const auto all = entries();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back().title.value, c.title);
    ASSERT_TRUE(all.back().summary);
    const auto& summary = *all.back().summary;
    EXPECT_EQ(summary.type, feed::atom::TextType::Html);
    EXPECT_TRUE(summary.value.starts_with("<iframe ")) << summary.value;
    EXPECT_NE(summary.value.find(fmt::format("src=\"https://www.youtube.com/embed/{}\"", c.id)), std::string::npos)
        << summary.value;
    EXPECT_TRUE(summary.value.ends_with("</iframe>" + c.after_player)) << summary.value;
  }
}

TEST_P(AddEndpoint, LeavesTheFileUntouchedForADuplicate) {
  expect_answer(post(add_form("https://example.com/a")), 201, "Added\n");
  const std::string before = read_file(feed_path_);
  struct stat first {};
  ASSERT_EQ(::stat(feed_path_.c_str(), &first), 0);

  {
    // Every record the feed writes, and the service's own records short of the access log.
    test::LogCapture log("stowlet::feed=trace,stowlet::server=info");
    for (const std::string_view url : {"https://example.com/a", "HTTPS://example.com/a"}) {
      SCOPED_TRACE(url);
      expect_answer(post(add_form(url, "Another title")), 201, "Duplicate\n");
    }
    struct stat second {};
    ASSERT_EQ(::stat(feed_path_.c_str(), &second), 0);
    EXPECT_EQ(read_file(feed_path_), before);
    EXPECT_EQ(first.st_ino, second.st_ino);
    EXPECT_EQ(first.st_mtim.tv_sec, second.st_mtim.tv_sec);
    EXPECT_EQ(first.st_mtim.tv_nsec, second.st_mtim.tv_nsec);
    EXPECT_FALSE(std::filesystem::exists(dir_.file("links.tmp")));
    EXPECT_TRUE(log.records().empty()) << log.text();
  }

  // Links are compared as written: another case in the path is another link.
  expect_answer(post(add_form("https://example.com/A")), 201, "Added\n");
  EXPECT_EQ(entries().size(), 2U);
}

TEST_P(AddEndpoint, AnswersServerErrorsForTheFeedFileAndRecovers) {
  const auto& feed_path = feed_path_;
  const std::string temporary = dir_.file("links.tmp");
  enum class Match { Whole, Start };
  struct Case {
    int line;
    std::function<void()> spoil;
    std::string_view message;
    std::string record;
    Match match;
  };
  const Case cases[] = {
      {__LINE__, [&] { std::filesystem::remove(feed_path); }, "Unable to read feed file",
       "ERROR stowlet::server Unable to read feed file: I/O error: " +
           std::make_error_code(std::errc::no_such_file_or_directory).message(),
       Match::Whole},
      {__LINE__, [&] { std::ofstream(feed_path) << "<feed"; }, "Unable to read feed file",
       "ERROR stowlet::server Unable to read feed file: feed error: ", Match::Start},
      // A FIFO at the feed path is refused at once; opening it to read would wait for a writer.
      {__LINE__,
       [&] {
         std::filesystem::remove(feed_path);
         ASSERT_EQ(::mkfifo(feed_path.c_str(), 0600), 0);
       },
       "Unable to read feed file", "ERROR stowlet::server Unable to read feed file: I/O error: not a regular file",
       Match::Whole},
      // A directory where the temporary file goes makes the save fail, even for root.
      {__LINE__, [&] { std::filesystem::create_directory(temporary); }, "Error saving feed file",
       "ERROR stowlet::server Unable to save feed: I/O error: ", Match::Start},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "line " << c.line);
    c.spoil();
    // What lies at the feed path is left as it was.
    const auto kind = std::filesystem::symlink_status(feed_path).type();
    const std::string bytes = kind == std::filesystem::file_type::regular ? read_file(feed_path) : "";

    test::LogCapture log("warn");
    expect_answer(post(add_form("https://example.com/")), 500, fmt::format("Failed: {}\n", c.message));
    const auto records = log.records();
    ASSERT_EQ(records.size(), 1U);
    if (c.match == Match::Whole) {
      EXPECT_EQ(records[0], c.record);
    } else {
      EXPECT_TRUE(records[0].starts_with(c.record)) << records[0];
    }
    EXPECT_EQ(std::filesystem::symlink_status(feed_path).type(), kind);
    if (kind == std::filesystem::file_type::regular) {
      EXPECT_EQ(read_file(feed_path), bytes);
    }

    std::filesystem::remove(temporary);
    std::filesystem::remove(feed_path);
    ASSERT_TRUE(feed::Feed::create(feed_path).value().save());
  }
  expect_answer(post(add_form("https://example.com/")), 201, "Added\n");
  EXPECT_EQ(entries().size(), 1U);
}

// ---- At the handler alone ----

class AddHandler : public AddFixture {
 protected:
  AddHandler() : AddFixture(Way::Handler) {}
};

TEST_F(AddHandler, AnswersRefusalsAtOnceAndAcceptedLinksAsWork) {
  for (const auto& c : refusals()) {
    SCOPED_TRACE(testing::Message() << "line " << c.line);
    (void)post(c.body, c.content_type, c.arrives);
    EXPECT_FALSE(ran_as_work_);  // answered at once, on the event loop
  }
  // The fetch waits for the work: nothing is fetched on the event loop.
  auto answer =
      handle_add(form_request(add_form("https://example.com/"), FORM, Body::Whole), TOKEN, fetcher_, {}, store_);
  ASSERT_TRUE(std::holds_alternative<http::Work>(answer));
  EXPECT_TRUE(take_fetched().empty());
  expect_answer(answered(std::get<http::Work>(answer)()), 201, "Added\n");
  EXPECT_EQ(take_fetched(), std::vector<std::string>{"https://example.com/"});
}

TEST_F(AddHandler, StoresThePagesReadableCopyAsTheEntrysContent) {
  struct Case {
    int line;
    std::string url;
    std::optional<article::Article> readable;
    std::optional<std::string> content;  // the entry's html content
  };
  const article::Article copy{"<h2>A story</h2><p>Told in full &amp; well.</p>", "A story\n\nTold in full & well."};
  const Case cases[] = {
      {__LINE__, "https://example.com/story", copy, copy.html},
      {__LINE__, "https://example.com/nothing-found", std::nullopt, std::nullopt},
      // A video keeps its player and gets no copy.
      {__LINE__, "https://www.youtube.com/watch?v=abc123", copy, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "line " << c.line);
    fetcher_ = [&](std::string_view, std::stop_token) -> std::expected<WebPage, WebPageError> {
      return WebPage{"A title", "What it is about", std::nullopt, c.readable};
    };
    expect_answer(post(add_form(c.url)), 201, "Added\n");
    const auto all = entries();
    ASSERT_FALSE(all.empty());
    const auto& entry = all.back();
    if (c.content) {
      EXPECT_EQ(entry.content, (feed::atom::Content{std::nullopt, std::nullopt, *c.content, std::nullopt, "html"}));
      EXPECT_EQ(entry.summary, feed::atom::Text::plain("What it is about"));
    } else {
      EXPECT_FALSE(entry.content);
    }
  }
  const auto feed = feed::Feed::read(feed_path_);
  ASSERT_TRUE(feed) << feed.error().text();
  EXPECT_EQ(feed::atom::write_document(feed->document), read_file(feed_path_));
}

}  // namespace
}  // namespace stowlet::server
