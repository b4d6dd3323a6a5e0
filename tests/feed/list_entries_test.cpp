/*
 * Builds a feed in memory from four hand-made entries and checks the order, the limit and the
 * chosen link of what Feed::newest returns.
 */
#include "feed/feed.hpp"

#include <gtest/gtest.h>

namespace stowlet::feed {
namespace {

using namespace std::chrono;

atom::Entry entry(std::string title, sys_seconds updated, std::vector<atom::Link> links) {
  atom::Entry made;
  made.title = atom::Text::plain(std::move(title));
  made.updated = base::DateTime{updated, 0, 0};
  made.links = std::move(links);
  return made;
}

std::vector<std::string> titles(const std::vector<ListedEntry>& listed) {
  std::vector<std::string> out;
  for (const auto& item : listed) out.push_back(item.title);
  return out;
}

TEST(Newest, OrdersByInstantLaterInTheFileFirstOnATieAndTakesTheAlternateLink) {
  const sys_seconds day = sys_days{year{2024} / 5 / 1};
  Feed feed = Feed::create("links.xml").value();
  auto& entries = feed.document.entries;
  // a and c share the instant 02:00, d is later at 03:00 and b earliest at 00:00, so the file
  // order a, b, c, d must come back as d, c, a, b: c stands after a in the file and wins the tie.
  entries.push_back(entry("a", day + hours{2}, {{"https://a.test/a", "alternate", {}, {}, {}, {}}}));
  // The alternate link comes second here, so simply taking the first link would give the via
  // address.
  entries.push_back(entry(
      "b", day, {{"https://a.test/via", "via", {}, {}, {}, {}}, {"https://a.test/b", "alternate", {}, {}, {}, {}}}));
  entries.push_back(entry("c", day + hours{2}, {{"https://a.test/c", "related", {}, {}, {}, {}}}));
  entries.push_back(entry("d", day + hours{3}, {}));

  const auto listed = feed.newest(10);
  EXPECT_EQ(titles(listed), (std::vector<std::string>{"d", "c", "a", "b"}));
  EXPECT_EQ(listed[0].url, "");
  EXPECT_EQ(listed[1].url, "https://a.test/c");  // no alternate: the first link
  EXPECT_EQ(listed[3].url, "https://a.test/b");
  EXPECT_EQ(listed[3].updated, (base::DateTime{day, 0, 0}));
  EXPECT_EQ(titles(feed.newest(2)), (std::vector<std::string>{"d", "c"}));
  EXPECT_TRUE(feed.newest(0).empty());
}

}  // namespace
}  // namespace stowlet::feed
