/*
 * Sends form posts to /search and /entry and checks the JSON that comes back, and how /add and
 * /remove change what a search finds. A test calls start() for a server without an archive, or
 * start_with_archive(), which writes a feed file and opens an archive before the server starts.
 * The feed's one entry can therefore be found without having been added, while added links get
 * their text from a canned fetcher instead of the network.
 */
#include "server/internal/search_endpoint.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>
#include <fmt/format.h>

#include "server_fixture.hpp"
#include "support/log_capture.hpp"

namespace stowlet::server {
namespace {

using namespace std::chrono_literals;

// Escapes every byte outside letters, digits and "-._~", so NUL, invalid UTF-8 and form syntax all
// reach the server as the bytes given.
std::string encoded(std::string_view text) { return boost::urls::encode(text, boost::urls::unreserved_chars); }

// A feed that an earlier run wrote, whose entries the archive has not seen; the first is old
// enough to be trimmed by the next add once more than the minimum remain.
constexpr std::string_view FEED = R"(<?xml version="1.0" encoding="utf-8"?>
<feed xmlns="http://www.w3.org/2005/Atom">
  <title>stowlet</title>
  <id>tag:example.org,2024:feed</id>
  <updated>2024-05-03T00:00:00+00:00</updated>
  <entry><title>Zebrafish regrow hearts</title><id>tag:e,1</id><updated>2024-05-01T10:00:00+00:00</updated>
    <link href="https://example.org/zebrafish"/><summary>Regeneration in fish</summary>
    <content type="html">&lt;p&gt;The zebrafish heart &amp;amp; its cells.&lt;/p&gt;</content></entry>
</feed>
)";

class SearchEndpoint : public ServerFixture {
 protected:
  void start_with_archive() {
    // The temporary stream is closed at the end of the statement, so the feed is complete on disk
    // before the server starts.
    std::ofstream(feed_path(), std::ios::binary) << FEED;
    auto opened = archive::Archive::open(directory_.file("archive.db"), 500ms);
    ASSERT_TRUE(opened) << opened.error().text();
    archive_ = std::move(*opened);
    fetcher_ = [](std::string_view url, std::stop_token) -> std::expected<webpage::WebPage, webpage::WebPageError> {
      webpage::WebPage page{"Page at " + std::string(url.substr(url.rfind('/') + 1)), "About it", "An Author",
                            article::Article{"<p>Fresh text &amp; more</p>", "Fresh text & more"}};
      return page;
    };
    start();
  }

  test::HttpResponse post(std::string_view target, std::string_view body) {
    const auto response =
        test::exchange(port(), fmt::format("POST {} HTTP/1.1\r\nHost: t\r\nConnection: close\r\nContent-Type: "
                                           "application/x-www-form-urlencoded\r\nContent-Length: {}\r\n\r\n{}",
                                           target, body.size(), body));
    EXPECT_TRUE(response) << "no answer";
    return response.value_or(test::HttpResponse{});
  }

  // The fields go straight behind the token, so they must begin with '&' or be empty. Error
  // answers pass through here too: they are JSON with the same headers and differ only in status.
  boost::json::value json(std::string_view target, std::string_view fields, int status = 200) {
    const auto response = post(target, fmt::format("token={}{}", PRIVATE_TOKEN, fields));
    EXPECT_EQ(response.status, status) << response.body;
    EXPECT_EQ(response.header("Content-Type"), "application/json");
    EXPECT_EQ(response.header("Access-Control-Allow-Origin"), "*");
    // With an error code, parse() reports a body that is not JSON without throwing, and the value
    // returned is null.
    boost::system::error_code error;
    auto value = boost::json::parse(response.body, error);
    EXPECT_FALSE(error) << response.body;
    return value;
  }

  std::vector<std::string> titles(std::string_view query) {
    const auto found = json("/search", "&q=" + encoded(query));
    std::vector<std::string> listed;
    // After a failed parse the value is null, and at() would throw over the failure already
    // recorded.
    if (!found.is_object()) return listed;
    for (const auto& item : found.at("entries").as_array()) listed.emplace_back(item.at("title").as_string());
    return listed;
  }

  void add(std::string_view url) {
    const auto added = post("/add", fmt::format("token={}&url={}", PRIVATE_TOKEN, encoded(url)));
    // Checks the text, because a duplicate would answer with the same status as a new entry.
    EXPECT_EQ(added.body, "Added\n");
  }
};

TEST_F(SearchEndpoint, WithoutAnArchiveBothRoutesSaySoOnceTheTokenHasPassed) {
  start();
  // One set of fields serves both routes, q for /search and id for /entry. The wrong token must
  // get 401 first, so that a stranger does not learn whether there is an archive.
  for (const char* target : {"/search", "/entry"}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(post(target, "token=wrong").status, 401);
    EXPECT_EQ(boost::json::serialize(json(target, "&q=x&id=x", 404)), R"({"status":"error","message":"No archive"})");
  }
}

TEST_F(SearchEndpoint, FindsWhatTheFeedHadAtStartAndWhatIsAddedAndReadsOneEntry) {
  start_with_archive();
  // Taken in at start from the feed an earlier run wrote.
  const auto found = json("/search", "&q=zebraf");
  ASSERT_TRUE(found.is_object());
  // The query "zebraf" is only the beginning of a word, so this match depends on prefix search.
  EXPECT_EQ(found.at("total").as_int64(), 1);
  const auto& first = found.at("entries").as_array().at(0).as_object();
  EXPECT_EQ(first.at("id"), "tag:e,1");
  EXPECT_EQ(first.at("url"), "https://example.org/zebrafish");
  EXPECT_EQ(first.at("host"), "example.org");
  EXPECT_EQ(first.at("added"), "2024-05-01T10:00:00+00:00");
  EXPECT_EQ(first.at("in_feed"), true);
  // Summary and content are joined by a blank line, and the content is reduced to text. Its
  // ampersand is escaped twice in the feed: the XML parser undoes one level and the conversion
  // from HTML the other.
  EXPECT_EQ(first.at("snippet"), "Regeneration in fish\n\nThe zebrafish heart & its cells.");

  add("https://example.net/fresh");
  // An empty query lists everything, the newest entry first.
  EXPECT_EQ(titles(""), (std::vector<std::string>{"Page at fresh", "Zebrafish regrow hearts"}));
  // "author" occurs only in the author's name and is capitalised there, so that field is searched
  // too and letter case does not matter.
  EXPECT_EQ(titles("fresh author"), (std::vector<std::string>{"Page at fresh"}));

  const auto entry = json("/entry", "&id=tag%3Ae%2C1");
  EXPECT_EQ(entry.at("title"), "Zebrafish regrow hearts");
  EXPECT_EQ(entry.at("description"), "Regeneration in fish");
  // The feed entry names no author; the key is still present, with an empty string.
  EXPECT_EQ(entry.at("author"), "");
  // Here only the XML level of escaping is undone, so the ampersand is still escaped as HTML needs
  // it.
  EXPECT_EQ(entry.at("content_html"), "<p>The zebrafish heart &amp; its cells.</p>");
  EXPECT_EQ(boost::json::serialize(json("/entry", "&id=tag%3Anone", 404)),
            R"({"status":"error","message":"No entry"})");
  // An absent id is a bad request, unlike an unknown one, which is not found.
  EXPECT_EQ(boost::json::serialize(json("/entry", "", 400)), R"({"status":"error","message":"Missing id"})");
}

TEST_F(SearchEndpoint, ARemoveTakesTheLinkOutOfBothAndAnArchivedOneCanBeRemovedToo) {
  start_with_archive();
  add("https://example.net/fresh");
  EXPECT_EQ(post("/remove", fmt::format("token={}&url={}", PRIVATE_TOKEN, encoded("https://example.net/fresh"))).body,
            "Removed\n");
  EXPECT_EQ(titles(""), std::vector<std::string>{"Zebrafish regrow hearts"});
  // Only in the archive (a hand-edited feed lost it): still the owner's to remove.
  std::ofstream(feed_path(), std::ios::binary | std::ios::trunc) << R"(<?xml version="1.0" encoding="utf-8"?>
<feed xmlns="http://www.w3.org/2005/Atom"><title>stowlet</title><id>tag:f</id><updated>2024-05-03T00:00:00+00:00</updated></feed>
)";
  // Gives the emptied feed one entry, so the list below holds both kinds: a link that is in the
  // feed and one that is only archived.
  add("https://example.net/other");
  const auto listed = json("/search", "");
  ASSERT_EQ(listed.at("entries").as_array().size(), 2u);
  // Newest first, so the second item is the older zebrafish entry.
  EXPECT_EQ(listed.at("entries").as_array().at(1).at("in_feed"), false);
  EXPECT_EQ(
      post("/remove", fmt::format("token={}&url={}", PRIVATE_TOKEN, encoded("https://example.org/zebrafish"))).body,
      "Removed\n");
  EXPECT_EQ(titles(""), std::vector<std::string>{"Page at other"});
  // The first removal took the link from the last place that had it, so a second finds nothing.
  EXPECT_EQ(
      post("/remove", fmt::format("token={}&url={}", PRIVATE_TOKEN, encoded("https://example.org/zebrafish"))).status,
      404);
}

TEST_F(SearchEndpoint, AnyQueryIsAnsweredWithJsonAndNothingAboveWarningIsLogged) {
  start_with_archive();
  test::LogCapture log;
  // Search operators, unbalanced brackets and quotes, SQL, bytes that are not UTF-8 and a very
  // long query. The row starting with NUL gives its length, since the string would otherwise end
  // at once.
  const std::string queries[] = {"\"zebrafish\"",
                                 "zebrafish*",
                                 "-zebrafish",
                                 "NEAR(",
                                 "title:",
                                 "{a b}:",
                                 "(((",
                                 ")",
                                 "a AND",
                                 "^x",
                                 "*",
                                 "\"",
                                 "'; DROP TABLE entry; --",
                                 std::string("\0\xff\xfe", 3),
                                 std::string(5000, '('),
                                 "日本",
                                 "🙂"};
  for (const auto& query : queries) {
    SCOPED_TRACE(query);
    const auto found = json("/search", "&q=" + encoded(query));
    // Only the form of the answer matters here, not how many entries match.
    EXPECT_TRUE(found.is_object() && found.as_object().contains("total"));
  }
  EXPECT_EQ(titles("\"zebrafish\""), std::vector<std::string>{"Zebrafish regrow hearts"});
  // A leading minus does not exclude the word; the entry is found as without it.
  EXPECT_EQ(titles("-zebrafish"), std::vector<std::string>{"Zebrafish regrow hearts"});
  EXPECT_EQ(log.text().find("ERROR"), std::string::npos) << log.text();
  EXPECT_EQ(log.text().find("WARN"), std::string::npos) << log.text();
}

TEST_F(SearchEndpoint, LimitAndOffsetArePagesOfTheWholeAnswer) {
  start_with_archive();
  add("https://example.net/a");
  add("https://example.net/b");
  struct Row {
    int line;
    std::string fields;
    int status;
    std::size_t shown;
  };
  // Three entries exist, so two from offset 2 leaves one. An offset too large for 64 bits is an
  // empty page, not an error, whereas a limit of 0, a word or a negative number is refused.
  const Row rows[] = {
      {__LINE__, "&limit=1", 200, 1},    {__LINE__, "&limit=2&offset=2", 200, 1},
      {__LINE__, "&limit=1000", 200, 3}, {__LINE__, "&offset=99999999999999999999", 200, 0},
      {__LINE__, "&limit=0", 400, 0},    {__LINE__, "&limit=x", 400, 0},
      {__LINE__, "&offset=-1", 400, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.line);
    const auto answer = json("/search", row.fields, row.status);
    if (row.status == 200) {
      // The total counts all matches and stays 3 whatever part is shown. Refusals are skipped, as
      // they carry no such list.
      EXPECT_EQ(answer.at("total").as_int64(), 3);
      EXPECT_EQ(answer.at("entries").as_array().size(), row.shown);
    }
  }
}

}  // namespace
}  // namespace stowlet::server
