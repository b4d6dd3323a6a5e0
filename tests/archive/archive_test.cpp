/*
 * Exercises the archive against real SQLite files in temporary directories, from taking in feeds
 * and searching to importing, migrating and refusing foreign files. Entries come from one builder
 * that derives id, address and title from a short name, so a test can rebuild an entry for
 * comparison and name search results by that short name. Where a test needs another process, it
 * opens a second raw SQLite connection on the same file, mostly to hold the write lock until the
 * archive's own write gives up.
 */
#include "archive/archive.hpp"

#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

#include <gtest/gtest.h>

#include "support/process.hpp"

namespace stowlet::archive {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

// Counts from the Unix epoch, so small numbers such as 10 and 20 are enough to fix which entry is
// newer.
base::DateTime at(std::int64_t seconds) {
  return base::DateTime{std::chrono::sys_seconds(std::chrono::seconds(seconds)), 0, 0};
}

// The same arguments give equal entries, which the whole-entry comparisons rely on. `name` must
// hold no colon, because found_ids cuts the id after its last one. Without `text` the entry has no
// copy at all, which is not the same as an empty copy.
Entry entry(std::string name, std::int64_t added, std::optional<std::string> text = std::nullopt) {
  Entry made;
  made.id = "tag:example.org,2024:" + name;
  made.url = "https://example.org/" + name;
  made.title = "Title of " + name;
  made.added = at(added);
  if (text) made.copy = Copy{"<p>" + *text + "</p>", *text};
  return made;
}

// Binary mode keeps the bytes exact, so two reads can prove that a file did not change.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Runs SQL on the file with a connection of its own, as another process would.
void run_sql(const std::string& path, const char* sql) {
  // A failed ASSERT here leaves only this helper, not the test that called it.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* message = nullptr;
  // SQLite sets `message` only on failure, hence the fallback to an empty text. The caller must
  // release it with sqlite3_free, which accepts null.
  EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "");
  sqlite3_free(message);
  sqlite3_close(db);
}

class ArchiveTest : public ::testing::Test {
 protected:
  // The 200 ms is how long a write waits for a lock held elsewhere, short so that the lock tests
  // stay quick. A failure is recorded and gives null; EXPECT is used because ASSERT cannot return
  // from a function with a result.
  std::unique_ptr<Archive> open() {
    auto opened = Archive::open(path_, 200ms);
    EXPECT_TRUE(opened) << (opened ? "" : opened.error().text());
    return opened ? std::move(*opened) : nullptr;
  }

  // The feed of `entries`, taken in.
  static FeedCounts take_in(Archive& archive, const std::vector<Entry>& entries) {
    // The ids are views into `entries`, which must outlive the call. They name the whole feed, and
    // the callback supplies the entry at a given position.
    std::vector<std::string_view> ids;
    for (const auto& each : entries) ids.push_back(each.id);
    const auto taken = archive.take_in_feed(ids, [&](std::size_t i) { return entries[i]; });
    EXPECT_TRUE(taken) << (taken ? "" : taken.error().text());
    return taken.value_or(FeedCounts{});
  }

  // Gives the short names in the order of the results, so callers check ranking as well as
  // matches: "tag:example.org,2024:a" becomes "a". It asks for at most 100 entries, and a failed
  // search is recorded and gives an empty list.
  static std::vector<std::string> found_ids(Archive& archive, std::string_view query) {
    const auto page = archive.search(query, 100, 0);
    EXPECT_TRUE(page) << (page ? "" : page.error().text());
    std::vector<std::string> ids;
    if (page) {
      for (const auto& listed : page->entries) ids.push_back(listed.id.substr(listed.id.rfind(':') + 1));
    }
    return ids;
  }

  // Must stay declared before `path_`, whose initializer calls it.
  test::TempDir directory_;
  std::string path_ = directory_.file("archive.db");
};

TEST_F(ArchiveTest, KeepsWhatLeavesTheFeedAndMarksIt) {
  auto archive = open();
  EXPECT_EQ(take_in(*archive, {entry("a", 10, "zebrafish swim"), entry("b", 20)}).added, 2u);
  // Trimmed out of the feed: kept, no longer in it.
  const auto counts = take_in(*archive, {entry("b", 20)});
  EXPECT_EQ(counts.added, 0u);
  EXPECT_EQ(counts.left, 1u);
  const auto found = archive->find("tag:example.org,2024:a").value();
  ASSERT_TRUE(found);
  EXPECT_FALSE(found->in_feed);
  // Comparing the whole entry shows that its copy and dates survived leaving the feed, not just
  // its id.
  EXPECT_EQ(found->entry, entry("a", 10, "zebrafish swim"));
  EXPECT_EQ(found_ids(*archive, "zebrafish"), std::vector<std::string>{"a"});
  EXPECT_TRUE(archive->find("tag:example.org,2024:b").value()->in_feed);
  // An unknown id is a successful lookup without a value, not an error.
  EXPECT_EQ(archive->find("tag:example.org,2024:none").value(), std::nullopt);
}

TEST_F(ArchiveTest, CatchesUpAfterAFailedWriteAndAfterARestart) {
  {
    auto archive = open();
    take_in(*archive, {entry("a", 10)});
    // Another process holds the write lock past the busy time-out: the write fails, nothing
    // is half done.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(path_.c_str(), &other), SQLITE_OK);
    // BEGIN IMMEDIATE takes the write lock at once, without having to change anything first.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    const std::vector<Entry> feed = {entry("a", 10), entry("b", 20)};
    std::vector<std::string_view> ids = {feed[0].id, feed[1].id};
    EXPECT_FALSE(archive->take_in_feed(ids, [&](std::size_t i) { return feed[i]; }));
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    // The lock has to be gone before the next feed is taken in, or that write would fail as well.
    sqlite3_close(other);
    EXPECT_EQ(found_ids(*archive, ""), std::vector<std::string>{"a"});
    // The next save brings it in.
    EXPECT_EQ(take_in(*archive, {entry("a", 10), entry("b", 20), entry("c", 30)}).added, 2u);
  }
  // The process ended before the archive heard of d: at start it is taken in.
  auto archive = open();
  // Only d is new, so 1 is added; a, b and c were stored before the first archive closed at the
  // end of the block above.
  EXPECT_EQ(take_in(*archive, {entry("a", 10), entry("b", 20), entry("c", 30), entry("d", 40)}).added, 1u);
  EXPECT_EQ(found_ids(*archive, ""), (std::vector<std::string>{"d", "c", "b", "a"}));
}

// Handed in after a save, the write follows on the archive's own thread: what comes after it
// (a search, a removal, the next feed) sees it, and a failed write is reported there and made
// whole by the next feed.
TEST_F(ArchiveTest, FeedsHandedInAreWrittenInOrderAndAFailureIsCaughtUpByTheNext) {
  auto archive = open();
  std::vector<std::string> failures;
  std::mutex mutex;
  // The entry callback refers to `entries`, a temporary in the calls below that ends with the
  // calling statement, so this relies on hand_in_feed not using that callback after it returns.
  // The failure callback runs on the archive's thread, hence the mutex.
  const auto hand_in = [&](const std::vector<Entry>& entries) {
    std::vector<std::string_view> ids;
    for (const auto& each : entries) ids.push_back(each.id);
    archive->hand_in_feed(
        ids, [&](std::size_t i) { return entries[i]; },
        [&](const ArchiveError& error) {
          std::lock_guard lock(mutex);
          failures.push_back(error.text());
        });
  };
  hand_in({entry("a", 10, "zebrafish")});
  hand_in({entry("a", 10, "zebrafish"), entry("b", 20, "zebrafish")});
  EXPECT_EQ(found_ids(*archive, "zebrafish"), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(archive->remove("https://example.org/b"), true);

  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path_.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  hand_in({entry("a", 10), entry("c", 30)});
  // Only a is left, as b was removed and c could not be written. The ROLLBACK must stay after this
  // call: released earlier, the lock might let the write succeed and no failure would be reported.
  EXPECT_EQ(archive->size(), 1u);  // waits for the write, which fails
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  {
    // Held for this check alone, since a failure report from a later write needs the same mutex.
    std::lock_guard lock(mutex);
    ASSERT_EQ(failures.size(), 1u);
  }
  hand_in({entry("a", 10), entry("c", 30), entry("d", 40)});
  EXPECT_EQ(found_ids(*archive, ""), (std::vector<std::string>{"d", "c", "a"}));
}

TEST_F(ArchiveTest, RemoveTakesAnEntryOutOfTheIndexToo) {
  auto archive = open();
  take_in(*archive, {entry("a", 10, "zebrafish"), entry("b", 20, "zebrafish")});
  EXPECT_EQ(archive->remove("https://example.org/a"), true);
  // Removing an address that is no longer there succeeds with false instead of failing.
  EXPECT_EQ(archive->remove("https://example.org/a"), false);
  EXPECT_EQ(found_ids(*archive, "zebrafish"), std::vector<std::string>{"b"});
  // Undo adds it again, under a new id.
  Entry again = entry("a2", 30, "zebrafish");
  again.url = "https://example.org/a";
  EXPECT_EQ(take_in(*archive, {entry("b", 20, "zebrafish"), again}).added, 1u);
  EXPECT_EQ(found_ids(*archive, "zebrafish"), (std::vector<std::string>{"a2", "b"}));
}

TEST_F(ArchiveTest, AnArchivedLinkPutBackIntoTheFeedKeepsOneRowAndItsCopy) {
  auto archive = open();
  take_in(*archive, {entry("a", 10, "zebrafish")});
  // An empty feed puts a out of the feed but keeps its row.
  take_in(*archive, {});
  Entry back = entry("new", 50);
  back.url = "https://example.org/a";
  // Counts as added because the id is new, yet the size stays 1: the shared address makes it take
  // over the archived row. `back` brings no copy, so the text found below can only be the old one.
  EXPECT_EQ(take_in(*archive, {back}).added, 1u);
  EXPECT_EQ(archive->size(), 1u);
  const auto found = archive->find(back.id).value();
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->in_feed);
  ASSERT_TRUE(found->entry.copy);
  EXPECT_EQ(found->entry.copy->text, "zebrafish");
}

TEST_F(ArchiveTest, SearchIsBestFirstCaseAndAccentBlindAndReadsScriptsWithoutSpaces) {
  auto archive = open();
  // Older than `in_text` (10 against 20) but expected first, so the order must come from the title
  // match and not from the date.
  Entry in_title = entry("title", 10);
  in_title.title = "Zebrafish regrow their hearts";
  Entry in_text = entry("text", 20, "Notes on the Zébrafish and other fish");
  Entry japanese = entry("ja", 30, "東京の日本語のテキスト");
  Entry thai = entry("th", 40, "ภาษาไทยเป็นภาษาที่สวยงาม");
  Entry tagged = entry("tag", 5);
  tagged.tags = {"Aquaria"};
  take_in(*archive, {in_title, in_text, japanese, thai, tagged});
  EXPECT_EQ(found_ids(*archive, "zebrafish"), (std::vector<std::string>{"title", "text"}));
  EXPECT_EQ(found_ids(*archive, "ZEBRAFÍSH"), (std::vector<std::string>{"title", "text"}));
  EXPECT_EQ(found_ids(*archive, "zebraf"), (std::vector<std::string>{"title", "text"}));
  // The trailing space ends the word. "zebraf" above still matches as the beginning of a word,
  // while "zebra " asks for the whole word, which no entry has.
  EXPECT_EQ(found_ids(*archive, "zebra "), std::vector<std::string>{});
  // Each word must occur, in any order; the title entry lacks "other".
  EXPECT_EQ(found_ids(*archive, "other zebrafish"), std::vector<std::string>{"text"});
  EXPECT_EQ(found_ids(*archive, "日本"), std::vector<std::string>{"ja"});
  EXPECT_EQ(found_ids(*archive, "テキスト"), std::vector<std::string>{"ja"});
  // Both characters occur in the Japanese text, but not side by side in this order, so single
  // characters in common are not enough.
  EXPECT_EQ(found_ids(*archive, "本東"), std::vector<std::string>{});
  EXPECT_EQ(found_ids(*archive, "ภาษาไทย"), std::vector<std::string>{"th"});
  EXPECT_EQ(found_ids(*archive, "aquaria"), std::vector<std::string>{"tag"});
  // These hold pieces of SQLite's full-text query syntax. Typed by a user they must not become a
  // syntax error; only success is checked, not what is found.
  for (const char* query : {"\"zebrafish\"", "zebrafish*", "-zebrafish", "NEAR(", "title:", "{a b}:", "((", "^"}) {
    SCOPED_TRACE(query);
    EXPECT_TRUE(archive->search(query, 10, 0));
  }
  // One entry per page, skipping one, gives the second match, while the total still counts both.
  const auto page = archive->search("zebrafish", 1, 1).value();
  EXPECT_EQ(page.total, 2u);
  ASSERT_EQ(page.entries.size(), 1u);
  EXPECT_EQ(page.entries[0].snippet, "Notes on the Zébrafish and other fish");
  // Empty: everything, newest first.
  EXPECT_EQ(found_ids(*archive, ""), (std::vector<std::string>{"th", "ja", "text", "title", "tag"}));
}

TEST_F(ArchiveTest, HostileTextsAreStoredAsValidTextAndLargeOnesWhole) {
  auto archive = open();
  // The s suffix keeps the bytes after the embedded NUL, where a plain literal would be cut off.
  // As expected below, a NUL is dropped and each invalid byte becomes one U+FFFD.
  Entry hostile = entry("x", 10, "zebra\0fish \xFF\xFE end"s);
  hostile.title = "A\0B\xC3"s;
  const std::string large(256 * 1024, 'w');
  Entry big = entry("big", 20, large + " needle");
  take_in(*archive, {hostile, big});
  const auto found = archive->find(hostile.id).value();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->entry.title, "AB\xEF\xBF\xBD");
  EXPECT_EQ(found->entry.copy->text, "zebrafish \xEF\xBF\xBD\xEF\xBF\xBD end");
  EXPECT_EQ(found_ids(*archive, "needle"), std::vector<std::string>{"big"});
  // The 7 is the length of " needle", so 262144 + 7 = 262151 bytes must come back. Finding that
  // last word shows that the index reaches the end of the text too.
  EXPECT_EQ(archive->find(big.id).value()->entry.copy->text.size(), large.size() + 7);
}

TEST_F(ArchiveTest, ImportSkipsKnownAddressesAndFetchesWhatWaits) {
  auto archive = open();
  take_in(*archive, {entry("a", 10)});
  Entry tagged = entry("b", 20);
  tagged.tags = {"one", "two"};
  const std::vector<Entry> imported = {entry("a", 10), tagged, entry("c", 30, "has a copy")};
  // Entry a is skipped for its known address, b and c go in. Only b then waits for a fetch, since
  // c brings its own copy.
  const auto counts = archive->insert(imported, FetchPending::Yes).value();
  EXPECT_EQ(counts.inserted, 2u);
  EXPECT_EQ(counts.already_there, 1u);
  auto pending = archive->pending_fetches(10).value();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].id, tagged.id);
  EXPECT_EQ(archive->pending_count().value(), 1u);
  FetchedPage page;
  // Fetched values fill gaps: b has no description and takes this one, but keeps its own title.
  page.description = "From the page";
  page.title = "Not taken: the entry has one";
  page.copy = Copy{"<p>fetched zebrafish</p>", "fetched zebrafish"};
  ASSERT_TRUE(archive->fetched(tagged.id, page));
  EXPECT_TRUE(archive->pending_fetches(10).value().empty());
  EXPECT_EQ(archive->pending_count().value(), 0u);
  std::vector<Found> all;
  ASSERT_TRUE(archive->for_each([&](const Found& found) {
    all.push_back(found);
    return true;
  }));
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[1].entry.title, "Title of b");
  EXPECT_EQ(all[1].entry.description, "From the page");
  EXPECT_EQ(all[1].entry.tags, (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(all[1].entry.copy, page.copy);
  EXPECT_EQ(all[2].entry, imported[2]);
  EXPECT_EQ(found_ids(*archive, "two"), std::vector<std::string>{"b"});
}

TEST_F(ArchiveTest, ANewFileIsMigratedFromVersionZeroAndOpensAgain) {
  { std::ofstream(path_).flush(); }  // an empty file is an empty database
  // The archive is a temporary that closes with this statement, before other connections use the
  // file.
  ASSERT_TRUE(open());
  run_sql(path_, "CREATE TEMP TABLE check_version AS SELECT 1");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* statement = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &statement, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int64(statement, 0), SCHEMA_VERSION);
  // The statement has to be finalized first, because sqlite3_close refuses to close a connection
  // that still has one.
  sqlite3_finalize(statement);
  sqlite3_close(db);
  auto again = open();
  ASSERT_TRUE(again);
  take_in(*again, {entry("a", 10)});
}

TEST(ArchiveOpen, RefusesWhatIsNotAnArchiveAndLeavesItAsItWas) {
  test::TempDir directory;
  const std::string garbage = directory.file("garbage.db");
  std::ofstream(garbage) << std::string(4096, 'x');
  const std::string other = directory.file("other.db");
  run_sql(other, "CREATE TABLE notes (text TEXT); INSERT INTO notes VALUES ('mine')");
  const std::string newer = directory.file("newer.db");
  // Sets an application id as well, so that the refusal is about version 99 and not the "not an
  // archive" that the plain database gets.
  run_sql(newer, "PRAGMA application_id = 1398034263; PRAGMA user_version = 99; CREATE TABLE t (x)");
  struct Row {
    int line;
    std::string path;
    std::string_view reason;
  };
  // The "(1)" in the version text is written out, so that row changes along with the schema
  // version.
  const Row rows[] = {
      {__LINE__, garbage, "file is not a database"},
      {__LINE__, other, "not an archive"},
      {__LINE__, newer, "archive version 99 is newer than this program knows (1)"},
      {__LINE__, directory.path(), "is a directory"},
      {__LINE__, directory.file("missing/archive.db"), "unable to open database file"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.line);
    // False for the directory and the missing path, which have no content to compare.
    const bool existed = std::filesystem::is_regular_file(row.path);
    const std::string before = existed ? read_file(row.path) : "";
    const auto opened = Archive::open(row.path, 100ms);
    ASSERT_FALSE(opened);
    EXPECT_NE(opened.error().text().find(row.reason), std::string::npos) << opened.error().text();
    if (existed) {
      EXPECT_EQ(read_file(row.path), before);
    }
    // A refused file must not gain a write-ahead log beside it either.
    EXPECT_FALSE(std::filesystem::exists(row.path + "-wal"));
  }
}

}  // namespace
}  // namespace stowlet::archive
