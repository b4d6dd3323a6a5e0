/*
 * Posts to /remove over loopback connections and compares the answer with what happened to the
 * feed file and the log. The fixture saves an empty feed and starts a server on it; each test then
 * puts its entries in through /add, so a URL is stored in the form the server itself gives it.
 * Snapshots of the file before and after a request tell a replaced file from an untouched one. The
 * helpers read the file directly, not through the server, so they show what was really saved.
 */
#include "server/internal/remove_endpoint.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "feed/feed.hpp"
#include "server/internal/form_intake.hpp"
#include "server_fixture.hpp"
#include "support/files.hpp"
#include "support/log_capture.hpp"

namespace stowlet::server {
namespace {

using test::read_file;

constexpr std::string_view FORM = "application/x-www-form-urlencoded";

// A form field's value, percent-encoded where the form syntax needs it.
std::string encoded(std::string_view text) {
  std::string out;
  for (const char c : text) {
    // In a form body '&' ends a field and '+' stands for a space, so both must be escaped to
    // arrive as themselves; ':' and '/' may go as they are. For example "?q=1#x" becomes
    // "?q%3D1%23x".
    if (c == '%' || c == '&' || c == '+' || c == '=' || c == '#' || c == ' ') {
      out += fmt::format("%{:02X}", static_cast<unsigned char>(c));
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string link_form(std::string_view url) { return fmt::format("token={}&url={}", PRIVATE_TOKEN, encoded(url)); }

// Equal bytes alone would not reveal a file that was rewritten with the same content; a new inode
// or modification time does.
struct FileState {
  std::string bytes;
  ino_t inode = 0;
  timespec modified{};
};

class RemoveEndpoint : public ServerFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(feed::Feed::create(feed_path()).value().save());
    start();
  }

  test::HttpResponse post(std::string_view target, std::string_view body,
                          std::optional<std::string_view> content_type = FORM) {
    std::string request = fmt::format("POST {} HTTP/1.1\r\nHost: test\r\nConnection: close\r\n", target);
    // An empty optional leaves the header out altogether, which is answered with 400, while a type
    // that is present but not supported gets 415.
    if (content_type) request += fmt::format("Content-Type: {}\r\n", *content_type);
    request += fmt::format("Content-Length: {}\r\n\r\n{}", body.size(), body);
    auto response = test::exchange(port(), request);
    EXPECT_TRUE(response) << "no answer to POST " << target;
    // A missing answer has already been recorded as a failure; the default response lets the
    // caller's checks run on without reading an empty result.
    return response.value_or(test::HttpResponse{});
  }

  void add(std::string_view url) {
    const auto response = post("/add", link_form(url));
    // A duplicate is answered with 201 as well, so this shows that the add was accepted, not that
    // an entry was written. ASSERT leaves only this helper; the calling test goes on.
    ASSERT_EQ(response.status, 201) << response.body;
  }

  static void expect_text(const test::HttpResponse& response, int status, std::string_view body) {
    EXPECT_EQ(response.status, status);
    EXPECT_EQ(response.body, body);
    EXPECT_EQ(response.header("Content-Type"), "text/plain; charset=UTF-8");
    EXPECT_EQ(response.header("Access-Control-Allow-Origin"), "*");
  }

  // Lists the first link of each entry in file order. A feed that cannot be read records a failure
  // and gives an empty list.
  [[nodiscard]] std::vector<std::string> links() const {
    auto feed = feed::Feed::read(feed_path());
    EXPECT_TRUE(feed) << (feed ? "" : feed.error().text());
    std::vector<std::string> hrefs;
    if (feed) {
      for (const auto& entry : feed->document.entries) hrefs.push_back(entry.links.at(0).href);
    }
    return hrefs;
  }

  [[nodiscard]] FileState file_state() const {
    struct stat status {};
    EXPECT_EQ(::stat(feed_path().c_str(), &status), 0);
    return {read_file(feed_path()), status.st_ino, status.st_mtim};
  }
};

TEST_F(RemoveEndpoint, RemovesTheEntryAndSavesAsAnAdditionDoes) {
  add("https://example.org/a");
  add("https://example.org/b");
  const FileState before = file_state();

  // Starts after both additions, so the two records expected below belong to the removal alone.
  test::LogCapture log("debug");
  // The scheme is compared as an addition stored it: in lower case.
  expect_text(post("/remove", link_form("HTTPS://example.org/a")), 200, "Removed\n");
  EXPECT_EQ(links(), std::vector<std::string>{"https://example.org/b"});
  const auto records = log.records();
  ASSERT_EQ(records.size(), 2U);
  EXPECT_EQ(records[0], "INFO stowlet::feed Remove https://example.org/a");
  EXPECT_TRUE(records[1].starts_with("DEBUG stowlet::server 127.0.0.1:")) << records[1];
  EXPECT_TRUE(records[1].ends_with("\"POST /remove\" 200 \"-\"")) << records[1];

  // Replaced by rename, one second later at least, so a reader polling with If-Modified-Since
  // sees the change; no temporary file stays behind.
  const FileState after = file_state();
  EXPECT_NE(after.inode, before.inode);
  EXPECT_GT(after.modified.tv_sec, before.modified.tv_sec);
  EXPECT_FALSE(std::filesystem::exists(directory_.file("feed.tmp")));

  // What is kept in memory follows the file: the removed link is new again, the other one not.
  expect_text(post("/add", link_form("https://example.org/a")), 201, "Added\n");
  expect_text(post("/add", link_form("https://example.org/b")), 201, "Duplicate\n");
  // The link added again goes behind the one that stayed, so the order is now b, a.
  EXPECT_EQ(links(), (std::vector<std::string>{"https://example.org/b", "https://example.org/a"}));
}

TEST_F(RemoveEndpoint, AnswersNotFoundWithoutTouchingTheFile) {
  add("https://example.org/Page?q=1");
  const FileState before = file_state();
  // Near misses of the stored URL: another letter case in the path, no query, an added fragment,
  // and '?' written as %3F. The helper sends that last '%' as %25, so the server still sees %3F
  // after decoding the form.
  for (const std::string_view url : {"https://example.org/page?q=1", "https://example.org/Page",
                                     "https://example.org/Page?q=1#x", "https://example.org/Page%3Fq=1"}) {
    SCOPED_TRACE(url);
    expect_text(post("/remove", link_form(url)), 404, "Failed: No entry with this URL\n");
  }
  const FileState after = file_state();
  EXPECT_EQ(after.bytes, before.bytes);
  EXPECT_EQ(after.inode, before.inode);
  // Compared field by field because timespec has no equality operator.
  EXPECT_EQ(after.modified.tv_sec, before.modified.tv_sec);
  EXPECT_EQ(after.modified.tv_nsec, before.modified.tv_nsec);
}

TEST_F(RemoveEndpoint, RefusesInTheOrderOfTheIntakeAndChangesNothing) {
  add("https://example.org/a");
  // The leading '&' lets a token field be put in front. Used alone, the body has no token, and the
  // answer must be about that and not about the URL.
  const std::string url = "&url=https%3A%2F%2Fexample.org%2Fa";
  struct Case {
    int line;
    std::optional<std::string_view> content_type;
    std::string body;
    int status;
    std::string_view message;
  };
  // Rows follow the order of the checks, and several would fail a later one too: "{}" has no token
  // but is refused for its type, and "token=wrong" has no URL but gets 401. The row with "x"
  // behind the real token shows that a matching beginning is not enough.
  const Case cases[] = {
      {__LINE__, std::nullopt, link_form("https://example.org/a"), 400, "Missing Content-Type"},
      {__LINE__, "application/json", "{}", 415, "Unsupported media type"},
      {__LINE__, "application/x-www-form-urlencoded; charset=latin1", link_form("https://example.org/a"), 415,
       "Unsupported character set"},
      {__LINE__, FORM, std::string(MAX_BODY_SIZE + 1, 'a'), 413, "POST body exceeded maximum size"},
      {__LINE__, FORM, url, 400, "Missing token"},
      {__LINE__, FORM, "token=wrong" + url, 401, "Invalid token"},
      {__LINE__, FORM, fmt::format("token={}x{}", PRIVATE_TOKEN, url), 401, "Invalid token"},
      {__LINE__, FORM, "token=wrong", 401, "Invalid token"},
      {__LINE__, FORM, fmt::format("token={}", PRIVATE_TOKEN), 400, "Invalid URL"},
      {__LINE__, FORM, link_form("example.org/a"), 400, "Invalid URL"},
      {__LINE__, FORM, link_form(" https://example.org/a"), 400, "Invalid URL"},
  };
  const FileState before = file_state();
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "line " << c.line);
    expect_text(post("/remove", c.body, c.content_type), c.status, fmt::format("Failed: {}\n", c.message));
  }
  // One comparison after the loop is enough, since a change made by an earlier row would still
  // show here.
  EXPECT_EQ(file_state().bytes, before.bytes);
  EXPECT_EQ(file_state().inode, before.inode);
}

TEST_F(RemoveEndpoint, AnswersServerErrorsForTheFeedFileAndGoesOn) {
  add("https://example.org/a");
  {
    // A directory where the temporary file goes makes the save fail, even for root.
    test::LogCapture log("warn");
    const FileState before = file_state();
    std::filesystem::create_directory(directory_.file("feed.tmp"));
    expect_text(post("/remove", link_form("https://example.org/a")), 500, "Failed: Error saving feed file\n");
    ASSERT_EQ(log.records().size(), 1U);
    EXPECT_TRUE(log.records()[0].starts_with("ERROR stowlet::server Unable to save feed: I/O error: "))
        << log.records()[0];
    EXPECT_EQ(file_state().bytes, before.bytes);
    // Must go before the last removal below, which needs the same temporary name to save.
    std::filesystem::remove(directory_.file("feed.tmp"));
  }
  {
    // A new capture, so that the count of one does not include the error of the failed save above.
    test::LogCapture log("warn");
    const std::string bytes = read_file(feed_path());
    std::filesystem::remove(feed_path());
    expect_text(post("/remove", link_form("https://example.org/a")), 500, "Failed: Unable to read feed file\n");
    ASSERT_EQ(log.records().size(), 1U);
    EXPECT_TRUE(log.records()[0].starts_with("ERROR stowlet::server Unable to read feed file: I/O error: "))
        << log.records()[0];
    // The temporary stream is closed at the end of this statement, so the whole file is back on
    // disk before the next request.
    std::ofstream(feed_path(), std::ios::binary) << bytes;
  }
  // The failed save kept nothing in memory that is not on disk: the entry is still there.
  expect_text(post("/remove", link_form("https://example.org/a")), 200, "Removed\n");
  EXPECT_TRUE(links().empty());
}

}  // namespace
}  // namespace stowlet::server
