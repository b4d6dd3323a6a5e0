#include "feed/feed.hpp"

#include <gtest/gtest.h>

#include "support/log_capture.hpp"

namespace stowlet::feed {
namespace {

using namespace std::chrono;

const Instant NOW = sys_days{year{2024} / 5 / 1} + hours{12};
Instant fixed_now() { return NOW; }

// Entries named e0, e1, ... in the given order, each `age` before NOW.
Feed feed_aged(const std::vector<nanoseconds>& ages) {
  Feed feed = Feed::create("links.xml", fixed_now).value();
  for (std::size_t i = 0; i < ages.size(); ++i) {
    atom::Entry entry;
    entry.id = "e" + std::to_string(i);
    entry.title = atom::Text::plain("title " + std::to_string(i));
    entry.updated = base::DateTime::from(NOW - ages[i]);
    feed.document.entries.push_back(std::move(entry));
  }
  return feed;
}

std::vector<std::string> ids(const Feed& feed) {
  std::vector<std::string> result;
  for (const atom::Entry& entry : feed.document.entries) result.push_back(entry.id);
  return result;
}

std::vector<std::string> names(std::size_t from, std::size_t to) {
  std::vector<std::string> result;
  for (std::size_t i = from; i < to; ++i) result.push_back("e" + std::to_string(i));
  return result;
}

constexpr nanoseconds DAY = hours{24};

TEST(Trim, KeepsAtLeastTheMinimumAndDropsOnlyOldEntriesOldestFirst) {
  struct Case {
    int line;
    std::vector<nanoseconds> ages;
    std::vector<std::string> kept;
  };
  std::vector<Case> cases;
  // 50 entries a year old: nothing happens, not even sorting.
  {
    std::vector<nanoseconds> ages;
    for (int i = 0; i < 50; ++i) ages.push_back(DAY * (365 - i % 3));
    cases.push_back({__LINE__, ages, names(0, 50)});
  }
  // 51 entries, the oldest 31 days old: it alone goes.
  {
    std::vector<nanoseconds> ages(51, DAY);
    ages[0] = DAY * 31;
    cases.push_back({__LINE__, ages, names(1, 51)});
  }
  // 60 entries, 20 of them older than 30 days: the 10 oldest go.
  {
    std::vector<nanoseconds> ages;
    for (int i = 0; i < 20; ++i) ages.push_back(DAY * (60 - i));
    for (int i = 0; i < 40; ++i) ages.push_back(DAY);
    cases.push_back({__LINE__, ages, names(10, 60)});
  }
  // 60 entries, none old: none goes, but they end up sorted oldest first, ties in file order.
  {
    std::vector<nanoseconds> ages(60, DAY);
    ages[59] = DAY * 2;
    ages[58] = DAY * 2;
    std::vector<std::string> kept{"e58", "e59"};
    for (const std::string& name : names(0, 58)) kept.push_back(name);
    cases.push_back({__LINE__, ages, kept});
  }
  // Exactly the trim age stays; a nanosecond more goes; a future date never goes.
  {
    std::vector<nanoseconds> ages(50, DAY);
    ages.push_back(TRIM_AGE);
    ages.push_back(TRIM_AGE + nanoseconds{1});
    ages.push_back(-DAY * 400);
    std::vector<std::string> kept{"e50"};
    for (const std::string& name : names(0, 50)) kept.push_back(name);
    kept.push_back("e52");
    cases.push_back({__LINE__, ages, kept});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Feed feed = feed_aged(c.ages);
    const atom::Document before = feed.document;
    feed.trim(fixed_now);
    EXPECT_EQ(ids(feed), c.kept);
    EXPECT_EQ(feed.document.updated, before.updated);
  }
}

TEST(Trim, LogsEachDroppedEntryAndTakesTheEpochForAMissingDate) {
  Feed feed = feed_aged(std::vector<nanoseconds>(51, DAY));
  // Read from a file without <updated>, an entry holds the epoch and is the oldest.
  feed.document.entries[30].updated = base::DateTime{};
  feed.document.entries[30].title = atom::Text::plain("No date");
  // The offset plays no part in the age: 29 days old, written in another zone.
  feed.document.entries[10].updated = base::DateTime::from(NOW - DAY * 29);
  feed.document.entries[10].updated.offset_minutes = -600;

  test::LogCapture log("info");
  feed.trim(fixed_now);
  EXPECT_EQ(log.records(), std::vector<std::string>{"INFO stowlet::feed Trim entry e30: No date"});
  EXPECT_EQ(feed.document.entries.size(), 50u);
  EXPECT_EQ(feed.document.entries[0].id, "e10");
}

}  // namespace
}  // namespace stowlet::feed
