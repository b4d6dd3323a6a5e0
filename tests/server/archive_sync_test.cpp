#include "server/internal/archive_sync.hpp"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "server_fixture.hpp"
#include "support/log_capture.hpp"

namespace stowlet::server {
namespace {

using namespace std::chrono_literals;

TEST(CopyText, IsTheCopysTextALineABlock) {
  struct Row {
    int line;
    std::string_view html;
    std::string_view text;
  };
  const Row rows[] = {
      {__LINE__, "<h2>A story</h2><p>Told in <em>full</em> &amp; well.</p>", "A story\nTold in full & well."},
      {__LINE__, "<p>a<br>b</p><ul><li>one</li><li>two</li></ul>", "a\nb\none\ntwo"},
      {__LINE__, "&lt;tag&gt; &quot;q&quot; &#39;s&#39; &#x41;&#66; &#0; &#xD800; &unknown; &",
       "<tag> \"q\" 's' AB \xEF\xBF\xBD \xEF\xBF\xBD &unknown; &"},
      {__LINE__, "<p>cut <b", "cut "},
      // The copy's writer escapes an apostrophe so (base::html_escape).
      {__LINE__, "<p>don&apos;t</p>", "don't"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.line);
    EXPECT_EQ(copy_text(row.html), row.text);
  }
}

class ArchiveSync : public ServerFixture {};

// An archive write that fails (another process holds its lock past the time-out) never fails
// the add; the next save brings the entry in.
TEST_F(ArchiveSync, AFailedArchiveWriteIsLoggedAndMadeWholeByTheNextSave) {
  const std::string path = directory_.file("archive.db");
  archive_ = std::move(archive::Archive::open(path, 100ms).value());
  ASSERT_TRUE(feed::Feed::create(feed_path()).value().save());
  start();
  const auto add = [&](std::string_view url) {
    const std::string body = fmt::format("token={}&url={}", PRIVATE_TOKEN, url);
    const auto answer =
        test::exchange(port(), fmt::format("POST /add HTTP/1.1\r\nHost: t\r\nConnection: close\r\nContent-Type: "
                                           "application/x-www-form-urlencoded\r\nContent-Length: {}\r\n\r\n{}",
                                           body.size(), body));
    return answer ? answer->body : "";
  };
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  {
    test::LogCapture log;
    EXPECT_EQ(add("urn:x:first"), "Added\n");
    // The write follows the answer; a search (or a count) waits for it.
    EXPECT_EQ(archive_->size(), 0u);
    EXPECT_NE(log.text().find("Unable to write archive"), std::string::npos) << log.text();
  }
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  EXPECT_EQ(add("urn:x:second"), "Added\n");
  EXPECT_EQ(archive_->size(), 2u);
}

}  // namespace
}  // namespace stowlet::server
