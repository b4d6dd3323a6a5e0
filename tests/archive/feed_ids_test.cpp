/*
 * Checks that FeedIds tells what changed between the feed it last applied and the next one:
 * positions of ids it did not have, ids that went away, and whether the order held. Each feed is
 * first compared with diff, and that result is then handed to apply with the same feed, which
 * becomes the state the next diff compares with. An archive's stored ids can also fill that state
 * through load, without a feed.
 */
#include "archive/internal/feed_ids.hpp"

#include <gtest/gtest.h>

namespace stowlet::archive {
namespace {

// The views point into ids, so the vector must outlive them.
std::vector<std::string_view> views(const std::vector<std::string>& ids) { return {ids.begin(), ids.end()}; }

TEST(FeedIds, EachNextFeedIsComparedWithTheLastOne) {
  struct Row {
    int line;
    std::vector<std::string> next;
    // Indexes into next: in c d e f, {2, 3} are e and f.
    std::vector<std::size_t> missing;
    std::vector<std::string> gone;
    bool in_order;
  };
  // The last feed: a b c d.
  const Row rows[] = {
      {__LINE__, {"a", "b", "c", "d"}, {}, {}, true},
      {__LINE__, {"a", "b", "c", "d", "e"}, {4}, {}, true},
      {__LINE__, {"c", "d", "e", "f"}, {2, 3}, {"a", "b"}, true},
      {__LINE__, {"a", "c", "d"}, {}, {"b"}, true},
      {__LINE__, {}, {}, {"a", "b", "c", "d"}, true},
      // Written by hand: a new entry in the middle, entries reordered, one repeated.
      {__LINE__, {"a", "x", "b", "c", "d"}, {1}, {}, false},
      {__LINE__, {"d", "c", "b", "a"}, {}, {}, false},
      {__LINE__, {"a", "b", "c", "d", "a"}, {}, {}, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.line);
    FeedIds ids;
    const std::vector<std::string> last = {"a", "b", "c", "d"};
    ids.apply(views(last), ids.diff(views(last)));
    const auto diff = ids.diff(views(row.next));
    EXPECT_EQ(diff.missing, row.missing);
    auto gone = diff.gone;
    // The order of gone is left open; the rows list it sorted.
    std::sort(gone.begin(), gone.end());
    EXPECT_EQ(gone, row.gone);
    EXPECT_EQ(diff.in_order, row.in_order);
    // Applied, the next feed is its own last one: nothing to do.
    ids.apply(views(row.next), diff);
    const auto again = ids.diff(views(row.next));
    EXPECT_TRUE(again.missing.empty() && again.gone.empty());
  }
}

TEST(FeedIds, LoadedFromTheDatabaseInAnyOrder) {
  FeedIds ids;
  ids.load({"c", "a", "b"});
  const std::vector<std::string> feed = {"a", "b", "c", "d"};
  const auto diff = ids.diff(views(feed));
  EXPECT_EQ(diff.missing, std::vector<std::size_t>{3});
  EXPECT_TRUE(diff.gone.empty());
}

}  // namespace
}  // namespace stowlet::archive
