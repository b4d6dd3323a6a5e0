/*
 * Tests /list against a running server and a real feed file. The fixture writes a small feed whose
 * entries are out of order, then each test posts a form and compares the listed entries or the
 * exact refusal. Some tests change the feed while the server runs, through /add or by rewriting
 * the file, and the next answer has to follow the change. The expected entries are constants
 * shared by the tests, so an edit to the feed text must be matched there.
 */
#include "server/internal/list_endpoint.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/parse.hpp>
#include <fmt/format.h>

#include "server/internal/form_intake.hpp"
#include "server_fixture.hpp"
#include "support/files.hpp"
#include "support/log_capture.hpp"

namespace stowlet::server {
namespace {

constexpr std::string_view FORM = "application/x-www-form-urlencoded";

// A feed whose entries are written in file order with these titles, links and dates; the
// second entry has a link of another relation first, the fourth no link at all.
constexpr std::string_view FEED = R"(<?xml version="1.0" encoding="utf-8"?>
<feed xmlns="http://www.w3.org/2005/Atom">
  <title>stowlet</title>
  <id>tag:example.org,2024:feed</id>
  <updated>2024-05-03T00:00:00+00:00</updated>
  <entry><title>Oldest</title><id>tag:e,1</id><updated>2024-05-01T10:00:00+00:00</updated>
    <link href="https://example.org/oldest"/></entry>
  <entry><title type="html">Tom &amp;amp; Jerry</title><id>tag:e,2</id><updated>2024-05-02T12:00:00+02:00</updated>
    <link rel="related" href="https://example.org/related"/><link href="https://example.org/second"/></entry>
  <entry><title>Newest</title><id>tag:e,3</id><updated>2024-05-02T11:00:00.5+00:00</updated>
    <link href="https://example.org/newest?a=1&amp;b=2"/></entry>
  <entry><title>Linkless, same instant as the second</title><id>tag:e,4</id>
    <updated>2024-05-02T10:00:00Z</updated></entry>
</feed>
)";

// Equality covers all three fields, and the stream operator lets GoogleTest print entries legibly
// when lists differ.
struct Listed {
  std::string title;
  std::string url;
  std::string updated;
  friend bool operator==(const Listed&, const Listed&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Listed& listed) {
    return out << "{" << listed.title << ", " << listed.url << ", " << listed.updated << "}";
  }
};
using Entries = std::vector<Listed>;

// The feed has .5 seconds, listed with three digits as .500, and the escaped ampersand in the link
// comes back as a plain one.
const Listed NEWEST{"Newest", "https://example.org/newest?a=1&b=2", "2024-05-02T11:00:00.500+00:00"};
// An entry without a link is still listed, with an empty address. Its Z offset is written out as
// +00:00.
const Listed LINKLESS{"Linkless, same instant as the second", "", "2024-05-02T10:00:00+00:00"};
// Reading the XML removes one level of escaping, so "&amp;amp;" becomes "&amp;", which stays as it
// is because the title is HTML. The related link in front is passed over, and the +02:00 offset is
// kept, not converted.
const Listed SECOND{"Tom &amp; Jerry", "https://example.org/second", "2024-05-02T12:00:00+02:00"};
const Listed OLDEST{"Oldest", "https://example.org/oldest", "2024-05-01T10:00:00+00:00"};

class ListEndpoint : public ServerFixture {
 protected:
  void SetUp() override {
    // The temporary stream is closed at the end of this statement, so the feed is complete on disk
    // before the server starts.
    std::ofstream(feed_path(), std::ios::binary) << FEED;
    start();
  }

  // Posts the form and checks what every answer shares: JSON for pages of any origin.
  test::HttpResponse post(std::string_view body, std::optional<std::string_view> content_type = FORM) {
    std::string request = "POST /list HTTP/1.1\r\nHost: test\r\nConnection: close\r\n";
    if (content_type) request += fmt::format("Content-Type: {}\r\n", *content_type);
    request += fmt::format("Content-Length: {}\r\n\r\n{}", body.size(), body);
    auto response = test::exchange(port(), request);
    EXPECT_TRUE(response) << "no answer";
    // An empty response lets the caller's checks fail without dereferencing a missing one.
    if (!response) return {};
    EXPECT_EQ(response->header("Content-Type"), "application/json");
    EXPECT_EQ(response->header("Access-Control-Allow-Origin"), "*");
    return *response;
  }

  // The fields are put straight after the token's value, so they must be empty or begin with "&";
  // otherwise they would become part of the token.
  Entries list(std::string_view fields) {
    const auto response = post(fmt::format("token={}{}", PRIVATE_TOKEN, fields));
    EXPECT_EQ(response.status, 200) << response.body;
    boost::system::error_code error;
    const auto json = boost::json::parse(response.body, error);
    EXPECT_FALSE(error) << response.body;
    Entries entries;
    // Stops before at() and as_array(), which need a parsed object.
    if (error || !json.is_object()) return entries;
    // Both sizes are checked, here and for each entry, so a member added to the answer makes these
    // tests fail until they are adapted.
    EXPECT_EQ(json.as_object().size(), 1U) << response.body;
    for (const auto& item : json.at("entries").as_array()) {
      const auto& object = item.as_object();
      EXPECT_EQ(object.size(), 3U) << response.body;
      entries.push_back({std::string(object.at("title").as_string()), std::string(object.at("url").as_string()),
                         std::string(object.at("updated").as_string())});
    }
    return entries;
  }

  // The refusal's status and {"status":"error","message":...}, as /info answers it.
  void expect_refusal(const test::HttpResponse& response, int status, std::string_view message) {
    EXPECT_EQ(response.status, status);
    // Doubled braces are literal braces to fmt. The text is compared whole and the message goes in
    // unescaped, so it must not contain characters that JSON escapes.
    EXPECT_EQ(response.body, fmt::format(R"({{"status":"error","message":"{}"}})", message));
  }
};

TEST_F(ListEndpoint, ListsNewestFirstByInstantWithTheEntrysOwnLink) {
  // By instant, whatever the offset; at the same instant the later entry in the file first.
  EXPECT_EQ(list(""), (Entries{NEWEST, LINKLESS, SECOND, OLDEST}));
  // An added link is the newest, with its time as the feed file has it.
  const std::string form = fmt::format("token={}&url=urn:x:added", PRIVATE_TOKEN);
  // Sent by hand because post() is tied to /list. The form has no title, which is why the entry is
  // listed as "Untitled" below.
  const auto added = test::exchange(port(), fmt::format("POST /add HTTP/1.1\r\nHost: t\r\nContent-Type: {}\r\n"
                                                        "Content-Length: {}\r\n\r\n{}",
                                                        FORM, form.size(), form));
  ASSERT_TRUE(added);
  ASSERT_EQ(added->status, 201) << added->body;
  const auto entries = list("&limit=2");
  ASSERT_EQ(entries.size(), 2U);
  EXPECT_EQ(entries[0].title, "Untitled");
  EXPECT_EQ(entries[0].url, "urn:x:added");
  // The time of adding cannot be known in advance, so the listed text is looked up in the file
  // instead.
  EXPECT_NE(test::read_file(feed_path()).find("<updated>" + entries[0].updated + "</updated>"), std::string::npos);
  EXPECT_EQ(entries[1], NEWEST);
}

TEST_F(ListEndpoint, TakesTheLastLimitUpToTheWholeFeed) {
  struct Case {
    int line;
    std::string fields;
    Entries expected;
  };
  // Leading zeros are allowed, and a limit above the number of entries gives them all. The
  // 26-digit number is too large for 64 bits and must still mean the whole feed, neither an error
  // nor a wrapped small number. In the last row the bad first limit is ignored, because the last
  // one counts.
  const Case cases[] = {
      {__LINE__, "&limit=1", {NEWEST}},
      {__LINE__, "&limit=3", {NEWEST, LINKLESS, SECOND}},
      {__LINE__, "&limit=003", {NEWEST, LINKLESS, SECOND}},
      {__LINE__, "&limit=4", {NEWEST, LINKLESS, SECOND, OLDEST}},
      {__LINE__, "&limit=50", {NEWEST, LINKLESS, SECOND, OLDEST}},
      {__LINE__, "&limit=99999999999999999999999999", {NEWEST, LINKLESS, SECOND, OLDEST}},
      {__LINE__, "&limit=x&limit=2", {NEWEST, LINKLESS}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "line " << c.line);
    EXPECT_EQ(list(c.fields), c.expected);
  }
}

TEST_F(ListEndpoint, ListsFiftyWithoutALimit) {
  // Keeps the head of the shared feed, up to its first entry, and adds generated entries to it.
  std::string feed(FEED.substr(0, FEED.find("<entry>")));
  // Entry i is dated at minute i, padded to two digits so that 5 gives 10:05. The file thus runs
  // from oldest to newest, the reverse of the expected list.
  for (int i = 0; i < 60; ++i) {
    feed += fmt::format(
        "<entry><title>{}</title><id>tag:e,{}</id><updated>2024-05-01T10:{:02}:00Z</updated>"
        "<link href=\"https://example.org/{}\"/></entry>\n",
        i, i, i, i);
  }
  std::ofstream(feed_path(), std::ios::binary | std::ios::trunc) << feed << "</feed>\n";
  const auto entries = list("");
  // Fatal, so that front() and back() are not called on an empty list. Of the entries 0 to 59 the
  // newest fifty are 59 down to 10.
  ASSERT_EQ(entries.size(), DEFAULT_LIST_LIMIT);
  EXPECT_EQ(entries.front().title, "59");
  EXPECT_EQ(entries.back().title, "10");
}

TEST_F(ListEndpoint, RefusesAsInfoDoesAndInvalidLimits) {
  const std::string token = fmt::format("token={}", PRIVATE_TOKEN);
  struct Case {
    int line;
    std::optional<std::string_view> content_type;
    std::string body;
    int status;
    std::string_view message;
  };
  // In a form "%2B5" decodes to "+5" and "+5" to a space and 5; neither is all digits, so both are
  // refused. An empty limit is an error and does not fall back to the default. In the last row the
  // valid 2 does not help, since the last limit counts.
  const Case cases[] = {
      {__LINE__, std::nullopt, token, 400, "Missing Content-Type"},
      {__LINE__, "formdata", token, 415, "Unable to parse content type"},
      {__LINE__, "application/json", "{}", 415, "Unsupported media type"},
      {__LINE__, "application/x-www-form-urlencoded; charset=latin1", token, 415, "Unsupported character set"},
      {__LINE__, FORM, std::string(MAX_BODY_SIZE + 1, 'a'), 413, "POST body exceeded maximum size"},
      {__LINE__, FORM, "limit=5", 400, "Missing token"},
      {__LINE__, FORM, token + "x", 401, "Invalid token"},
      // The token is checked before the limit.
      {__LINE__, FORM, "token=wrong&limit=x", 401, "Invalid token"},
      {__LINE__, FORM, token + "&limit=", 400, "Invalid limit"},
      {__LINE__, FORM, token + "&limit=0", 400, "Invalid limit"},
      {__LINE__, FORM, token + "&limit=-1", 400, "Invalid limit"},
      {__LINE__, FORM, token + "&limit=%2B5", 400, "Invalid limit"},
      {__LINE__, FORM, token + "&limit=+5", 400, "Invalid limit"},
      {__LINE__, FORM, token + "&limit=5.0", 400, "Invalid limit"},
      {__LINE__, FORM, token + "&limit=%EF%BC%95", 400, "Invalid limit"},  // a full-width 5
      {__LINE__, FORM, token + "&limit=2&limit=ten", 400, "Invalid limit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "line " << c.line);
    expect_refusal(post(c.body, c.content_type), c.status, c.message);
  }
}

TEST_F(ListEndpoint, AnswersAnUnreadableFeedAsRemoveDoesAndGoesOn) {
  // Shows that the feed lists properly first, so the failures below come from the changes to the
  // file.
  EXPECT_EQ(list("&limit=1"), Entries{NEWEST});
  for (const bool missing : {true, false}) {
    SCOPED_TRACE(missing ? "missing" : "not a feed");
    test::LogCapture log("warn");
    // Does nothing in the second round, where the file is already gone; std::filesystem::remove
    // returns false for that instead of throwing.
    std::filesystem::remove(feed_path());
    // This file can be opened but not parsed. The client gets the same message for both rounds,
    // and the log alone tells an I/O error from a feed error.
    if (!missing) std::ofstream(feed_path(), std::ios::binary) << "<feed";
    expect_refusal(post(fmt::format("token={}", PRIVATE_TOKEN)), 500, "Unable to read feed file");
    // One record per failure, checked fatally because the first is read next.
    ASSERT_EQ(log.records().size(), 1U);
    EXPECT_TRUE(log.records()[0].starts_with(missing ? "ERROR stowlet::server Unable to read feed file: I/O error: "
                                                     : "ERROR stowlet::server Unable to read feed file: feed error: "))
        << log.records()[0];
  }
  // With the feed back in place the same server lists it again without a restart, so an earlier
  // failure must not stick.
  std::ofstream(feed_path(), std::ios::binary | std::ios::trunc) << FEED;
  EXPECT_EQ(list("&limit=1"), Entries{NEWEST});
}

}  // namespace
}  // namespace stowlet::server
