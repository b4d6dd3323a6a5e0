/*
 * Builds feeds in memory and checks what Feed::remove_link returns, takes out, logs and stamps on
 * the document, both for a link that is there and for near misses. Each entry is titled with its
 * first link, or "none" without links, so a list of titles tells which entries are left.
 */
#include "feed/feed.hpp"

#include <gtest/gtest.h>

#include "base/constants.hpp"
#include "feed/internal/atom_writer.hpp"
#include "support/log_capture.hpp"

namespace stowlet::feed {
namespace {

using namespace std::chrono;

// A month before NOW, so that a removal which failed to date the feed would show.
const Instant CREATED = sys_days{year{2024} / 4 / 1};
const Instant NOW = sys_days{year{2024} / 5 / 1} + hours{9} + nanoseconds{5};

// A feed whose entries have these links, each entry's links given as one list.
Feed feed_with(std::vector<std::vector<std::string>> entries) {
  Feed feed = Feed::create("links.xml", [] { return CREATED; }).value();
  // Replaces the generator a new feed carries, so that the test can see remove_link put the
  // program's own back.
  feed.document.generator = atom::Generator{"other", std::nullopt, "9"};
  for (auto& hrefs : entries) {
    atom::Entry entry;
    entry.title = atom::Text::plain(hrefs.empty() ? "none" : hrefs[0]);
    for (auto& href : hrefs) entry.links.push_back({std::move(href), "alternate", {}, {}, {}, {}});
    feed.document.entries.push_back(std::move(entry));
  }
  return feed;
}

std::vector<std::string> titles(const Feed& feed) {
  std::vector<std::string> out;
  for (const auto& entry : feed.document.entries) out.push_back(entry.title.value);
  return out;
}

TEST(RemoveLink, RemovesEveryEntryWithThatLinkAndDatesTheFeed) {
  // A hand-edited file may name the link twice, or as a second link of an entry.
  Feed feed = feed_with(
      {{"https://a.test/1"}, {"https://a.test/x", "https://a.test/2"}, {"https://a.test/3"}, {"https://a.test/2"}});
  test::LogCapture log("trace");
  EXPECT_TRUE(feed.remove_link("https://a.test/2", [] { return NOW; }));
  EXPECT_EQ(titles(feed), (std::vector<std::string>{"https://a.test/1", "https://a.test/3"}));
  // Two entries went, one of them by its second link, yet the call leaves a single record.
  EXPECT_EQ(log.records(), std::vector<std::string>{"INFO stowlet::feed Remove https://a.test/2"});
  EXPECT_EQ(feed.document.updated, base::DateTime::from(NOW));
  EXPECT_EQ(feed.document.generator, (atom::Generator{"stowlet", std::nullopt, std::string(base::VERSION)}));
}

TEST(RemoveLink, ComparesByteForByteAndChangesNothingWithoutAMatch) {
  Feed feed = feed_with({{"https://a.test/Page?q=1"}, {}});
  // The whole document is compared, so a changed date or generator would show as well as a lost
  // entry.
  const std::string before = atom::write_document(feed.document);
  test::LogCapture log("trace");
  for (const std::string_view url :
       {"https://a.test/page?q=1", "https://a.test/Page", "https://a.test/Page?q=1/", "HTTPS://a.test/Page?q=1", ""}) {
    SCOPED_TRACE(url);
    EXPECT_FALSE(feed.remove_link(url, [] { return NOW; }));
  }
  EXPECT_EQ(atom::write_document(feed.document), before);
  EXPECT_TRUE(log.records().empty());
}

}  // namespace
}  // namespace stowlet::feed
