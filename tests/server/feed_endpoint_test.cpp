/*
 * Calls handle_feed directly on real files in a temporary directory, with no server or socket in
 * between. Each test sets a feed::Store and a CompressedFeed on the same path, sends requests
 * built by get_feed, and checks the status, headers and body variant that come back. The gzip form
 * is made apart from the answer, so a test that needs it first sets it off, through saved() or a
 * request that accepts gzip, and then waits in wait_for_gzip. Asserting on the gzip form without
 * that wait would race with the compression.
 */
#include "server/internal/feed_endpoint.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <thread>

#include "base/http_date.hpp"
#include "server/internal/assets.hpp"
#include "server/internal/gzip.hpp"
#include "support/log_capture.hpp"
#include "support/process.hpp"

namespace stowlet::server {
namespace {

http::Request get_feed(std::vector<http::Field> headers = {}) {
  http::Request request;
  request.method = "GET";
  request.target = "/feed/x";
  request.headers = std::move(headers);
  return request;
}

// Waits (five seconds at most) until the compressed form of `identity` is kept.
bool wait_for_gzip(const CompressedFeed& compressed, const feed::FileIdentity& identity) {
  for (int i = 0; i < 500 && !compressed.find(identity); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Looks once more after the loop, so a form that arrived during the last sleep still counts, and
  // running out of tries gives false.
  return compressed.find(identity) != nullptr;
}

TEST(FeedEndpoint, StreamsTheFileOpenedBeforeASaveReplacedIt) {
  test::TempDir directory;
  const feed::Store store(directory.file("feed.xml"));
  CompressedFeed compressed(store.path(), gzip);
  // The temporary stream is destroyed at the end of this statement, which flushes and closes it,
  // so the bytes are in the file before handle_feed opens it.
  std::ofstream(store.path()) << "<feed/>";
  const auto response = handle_feed(get_feed(), store, compressed);
  EXPECT_EQ(response.status, 200);
  ASSERT_TRUE(std::holds_alternative<http::SharedFileBody>(response.body));
  const auto& file = std::get<http::SharedFileBody>(response.body);
  EXPECT_EQ(file.size, 7u);
  // A save replaces the file by rename; the open descriptor still reads the old bytes, and the
  // next answer has the new file.
  std::ofstream(directory.file("feed.tmp")) << "<new/>";
  // The rename gives the name to another inode, while the old one lives on as long as the response
  // holds its descriptor. Writing into feed.xml instead would change what that descriptor reads.
  std::filesystem::rename(directory.file("feed.tmp"), store.path());
  // Zero-filled and longer than the content, so the 7 bytes read are followed by a terminator and
  // the string_view built from the array ends there.
  char bytes[16] = {};
  EXPECT_EQ(::pread(file.file->get(), bytes, sizeof bytes, 0), 7);
  EXPECT_EQ(std::string_view(bytes), "<feed/>");
  const auto later = handle_feed(get_feed(), store, compressed);
  ASSERT_TRUE(std::holds_alternative<http::SharedFileBody>(later.body));
  EXPECT_EQ(std::get<http::SharedFileBody>(later.body).size, 6u);
}

// On Linux a read-only open of a directory succeeds, so the second row covers a path that a
// successful open alone would not rule out.
TEST(FeedEndpoint, FileThatCannotBeServedGivesTheErrorPage) {
  test::TempDir directory;
  const struct {
    int line;
    std::string path;
    std::string record;
  } cases[] = {
      {__LINE__, directory.file("missing.xml"), "Unable to open feed file: No such file or directory"},
      {__LINE__, directory.path(), "Unable to open feed file: Is a directory"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.line);
    // A new capture for each row keeps the records apart; comparing the whole list below also
    // fails on a second record.
    test::LogCapture log("error");
    const feed::Store store(row.path);
    CompressedFeed compressed(row.path, gzip);
    const auto response = handle_feed(get_feed({{"Accept-Encoding", "gzip"}}), store, compressed);
    EXPECT_EQ(response.status, 500);
    EXPECT_EQ(std::get<std::string>(response.body), assets::ERROR_HTML);
    EXPECT_EQ(log.messages(), std::vector<std::string>{row.record});
  }
}

// Which answer each validator gets, for the plain form and for the gzip form once it is made.
TEST(FeedEndpoint, IfNoneMatchDecidesBeforeIfModifiedSince) {
  test::TempDir directory;
  const feed::Store store(directory.file("feed.xml"));
  CompressedFeed compressed(store.path(), gzip);
  std::ofstream(store.path()) << "<feed>version one</feed>";
  const auto identity = store.identity().value();
  const std::string plain = feed_entity_tag(identity, false);
  const std::string zipped = feed_entity_tag(identity, true);
  ASSERT_NE(plain, zipped);
  EXPECT_TRUE(plain.starts_with('"') && plain.ends_with('"'));
  const std::string modified = base::format_http_date(identity.modified());
  // A full second, since HTTP dates have no fractions: a smaller step could format to the same
  // text as `modified`.
  const std::string earlier = base::format_http_date(identity.modified() - std::chrono::seconds(1));
  // Starts the compression without a request. The rows that accept gzip expect the zipped tag at
  // once, so the form has to be kept before the table runs.
  compressed.saved(identity);
  ASSERT_TRUE(wait_for_gzip(compressed, identity));

  // A validator is compared with the tag of the form this request would get, so the same tag can
  // give 304 in one row and 200 in another. If-None-Match, when present, settles the answer alone,
  // whichever way the date points, and a W/ prefix doesn't prevent a match.
  const struct {
    int line;
    std::vector<http::Field> headers;
    int status;
    std::string tag;  // the ETag answered
  } cases[] = {
      {__LINE__, {}, 200, plain},
      {__LINE__, {{"If-None-Match", plain}}, 304, plain},
      {__LINE__, {{"If-None-Match", "W/" + plain}}, 304, plain},
      {__LINE__, {{"If-None-Match", "\"other\", " + plain}}, 304, plain},
      {__LINE__, {{"If-None-Match", "*"}}, 304, plain},
      {__LINE__, {{"If-None-Match", "\"other\""}}, 200, plain},
      {__LINE__, {{"If-None-Match", zipped}}, 200, plain},  // the other form's tag
      {__LINE__, {{"If-Modified-Since", modified}}, 304, plain},
      {__LINE__, {{"If-Modified-Since", earlier}}, 200, plain},
      {__LINE__, {{"If-None-Match", plain}, {"If-Modified-Since", earlier}}, 304, plain},
      {__LINE__, {{"If-None-Match", "\"other\""}, {"If-Modified-Since", modified}}, 200, plain},
      {__LINE__, {{"Accept-Encoding", "gzip"}}, 200, zipped},
      {__LINE__, {{"Accept-Encoding", "gzip"}, {"If-None-Match", zipped}}, 304, zipped},
      {__LINE__, {{"Accept-Encoding", "gzip"}, {"If-None-Match", "W/" + zipped}}, 304, zipped},
      {__LINE__, {{"Accept-Encoding", "gzip"}, {"If-None-Match", plain}}, 200, zipped},
      {__LINE__, {{"Accept-Encoding", "gzip"}, {"If-Modified-Since", modified}}, 304, zipped},
      {__LINE__, {{"Accept-Encoding", "gzip"}, {"If-None-Match", plain}, {"If-Modified-Since", modified}}, 200, zipped},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.line);
    const auto response = handle_feed(get_feed(row.headers), store, compressed);
    EXPECT_EQ(response.status, row.status);
    EXPECT_EQ(*response.header("ETag"), row.tag);
    EXPECT_EQ(*response.header("Vary"), "Accept-Encoding");
    EXPECT_EQ(*response.header("Last-Modified"), modified);
    // A 304 for the gzip form carries the zipped tag but has no body to describe, so
    // Content-Encoding is expected only with a 200.
    const bool gzip_body = row.status == 200 && row.tag == zipped;
    EXPECT_EQ(response.header("Content-Encoding") != nullptr, gzip_body);
    if (row.status == 304) {
      EXPECT_TRUE(std::holds_alternative<std::monostate>(response.body));
    } else if (gzip_body) {
      EXPECT_TRUE(std::holds_alternative<http::SharedFileBody>(response.body));
    } else {
      EXPECT_TRUE(std::holds_alternative<http::SharedFileBody>(response.body));
    }
  }
}

// The gzip form is kept for one identity: an edit of the file in place (its size or time
// changes) is served plain, with its own tag, until its own gzip is made.
TEST(FeedEndpoint, AFileEditedInPlaceIsServedPlainUntilItsGzipIsMade) {
  test::TempDir directory;
  const feed::Store store(directory.file("feed.xml"));
  CompressedFeed compressed(store.path(), gzip);
  const auto accepts_gzip = get_feed({{"Accept-Encoding", "gzip"}});
  // The contents are 16 and 17 bytes long, so the identities differ even if both writes get the
  // same timestamp.
  for (const std::string_view content : {"<feed>one</feed>", "<feed>two!</feed>"}) {
    SCOPED_TRACE(content);
    std::ofstream(store.path(), std::ios::trunc) << content;
    const auto identity = store.identity().value();
    // Nothing calls saved() here, so this request is what sets off the compression awaited below.
    // In the second round the gzip of the first content has already been made, and must not be
    // sent for the new one.
    const auto first = handle_feed(accepts_gzip, store, compressed);
    EXPECT_EQ(*first.header("ETag"), feed_entity_tag(identity, false));
    EXPECT_EQ(first.header("Content-Encoding"), nullptr);
    ASSERT_TRUE(wait_for_gzip(compressed, identity));
    const auto later = handle_feed(accepts_gzip, store, compressed);
    EXPECT_EQ(*later.header("ETag"), feed_entity_tag(identity, true));
    EXPECT_EQ(*later.header("Content-Encoding"), "gzip");
    ASSERT_TRUE(std::holds_alternative<http::SharedFileBody>(later.body));
    const auto& shared = std::get<http::SharedFileBody>(later.body);
    std::string sent(shared.size, '\0');
    ASSERT_EQ(::pread(shared.file->get(), sent.data(), sent.size(), 0), static_cast<ssize_t>(sent.size()));
    // Compares with a fresh compression of the same content, which relies on gzip giving the same
    // bytes for the same input.
    EXPECT_EQ(sent, *gzip(content));
  }
}

}  // namespace
}  // namespace stowlet::server
