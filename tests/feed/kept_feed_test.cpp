#include "feed/kept_feed.hpp"

#include <gtest/gtest.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/url/parse.hpp>
#include <fstream>
#include <functional>

#include "feed/internal/atom_writer.hpp"
#include "feed/file_stream.hpp"
#include "support/files.hpp"
#include "support/process.hpp"

namespace stowlet::feed {
namespace {

using std::filesystem::path;

void write_file(const path& file, std::string_view bytes) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// A feed saved through `kept` with `count` entries, so that `kept` holds it.
void save_entries(KeptFeed& kept, const path& file, int count) {
  Feed feed = Feed::create(file).value();
  for (int i = 0; i < count; ++i) {
    const std::string url = "https://example.org/" + std::to_string(i);
    ASSERT_EQ(feed.add_link(boost::urls::parse_uri(url).value(), PageInfo{}), AddOutcome::Added);
  }
  ASSERT_TRUE(kept.save(std::move(feed)));
  ASSERT_TRUE(kept.holds_feed());
}

// A file this store saved: what read() hands out must write back to exactly its bytes. (Not
// printed on failure: the files are large.)
void expect_document_on_disk(const Feed& feed, const path& file) {
  EXPECT_TRUE(atom::write_document(feed.document) == test::read_file(file));
}

TEST(KeptFeed, HandsOutTheKeptFeedWhileTheBytesAreUnchanged) {
  test::TempDir dir;
  const path file = dir.file("links.xml");
  KeptFeed kept;
  save_entries(kept, file, 3);

  auto feed = kept.read(file);
  ASSERT_TRUE(feed) << feed.error().text();
  // The very entries that were saved: moved out, not parsed again.
  const atom::Entry* const kept_entries = feed->document.entries.data();
  EXPECT_FALSE(kept.holds_feed());
  expect_document_on_disk(*feed, file);

  kept.keep(std::move(*feed));
  ASSERT_TRUE(kept.holds_feed());
  auto again = kept.read(file);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->document.entries.data(), kept_entries);

  // Nothing kept: the same file is read and parsed as Feed::read would.
  auto parsed = kept.read(file);
  ASSERT_TRUE(parsed);
  EXPECT_NE(parsed->document.entries.data(), kept_entries);
  EXPECT_EQ(parsed->document, again->document);

  // A Feed of another path is not taken back.
  Feed other = std::move(*parsed);
  other.path = dir.file("other.xml");
  kept.keep(std::move(other));
  EXPECT_FALSE(kept.holds_feed());
}

TEST(KeptFeed, ReadsWhatIsOnDiskWhenSomeoneElseChangedTheFile) {
  struct Case {
    int line;
    std::string what;
    // Changes the file at the path, given the bytes the store saved there.
    std::function<void(const path& file, const std::string& saved)> change;
    std::string error;  // the read's error text, or empty when the read must succeed
  };
  const Case cases[] = {
      {__LINE__, "edited in place, same size, different bytes",
       [](const path& file, const std::string& saved) {
         // In the last piece of the comparison: the href of the last entry added.
         std::string edited = saved;
         edited.replace(edited.rfind("https://example.org/5"), 21, "https://example.org/X");
         ASSERT_EQ(edited.size(), saved.size());
         write_file(file, edited);
       },
       ""},
      {__LINE__, "edited in its first bytes",
       [](const path& file, const std::string& saved) { write_file(file, "<?xml version='1.0'?>" + saved.substr(21)); },
       ""},
      {__LINE__, "replaced by a new file",
       [](const path& file, const std::string&) {
         const path other = file.parent_path() / "other.xml";
         ASSERT_TRUE(Feed::create(other).value().save());
         std::filesystem::rename(other, file);
       },
       ""},
      {__LINE__, "grown by hand",
       [](const path& file, const std::string& saved) {
         write_file(file, saved.substr(0, saved.size() - 7) + "<entry><id>by hand</id></entry></feed>");
       },
       ""},
      {__LINE__, "truncated",
       [](const path& file, const std::string& saved) { write_file(file, saved.substr(0, saved.size() / 2)); },
       "feed error: unexpected end of input"},
      {__LINE__, "emptied", [](const path& file, const std::string&) { write_file(file, ""); },
       "feed error: unexpected end of input"},
      {__LINE__, "deleted", [](const path& file, const std::string&) { std::filesystem::remove(file); },
       "I/O error: No such file or directory"},
      {__LINE__, "a FIFO in its place",
       [](const path& file, const std::string&) {
         std::filesystem::remove(file);
         ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
       },
       "I/O error: not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.line << ": " << c.what);
    test::TempDir dir;
    const path file = dir.file("links.xml");
    KeptFeed kept;
    // Large enough that the file is read and compared in several pieces.
    save_entries(kept, file, 600);
    const std::string saved = test::read_file(file);
    ASSERT_GT(saved.size(), 2 * FILE_READ_SIZE);

    c.change(file, saved);
    auto feed = kept.read(file);
    if (c.error.empty()) {
      ASSERT_TRUE(feed) << feed.error().text();
      // Edited by hand, the file need not be in the writer's form: a fresh parse is the measure.
      EXPECT_TRUE(feed->document == Feed::read(file).value().document);
    } else {
      ASSERT_FALSE(feed);
      EXPECT_EQ(feed.error().text(), c.error);
      EXPECT_FALSE(kept.holds_feed());
    }
  }
}

TEST(KeptFeed, AFileThatCannotBeReadIsAnErrorUntilItCanAgain) {
  test::TempDir dir;
  const path file = dir.file("links.xml");
  KeptFeed kept;
  save_entries(kept, file, 2);
  ASSERT_EQ(::chmod(file.c_str(), 0), 0);
  // root passes every permission check; a file-system user id of nobody does not.
  const bool root = ::geteuid() == 0;
  if (root) ::setfsuid(65534);
  const bool checked = !root || static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1))) == 65534;
  auto refused = kept.read(file);
  if (root) ::setfsuid(0);
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  if (!checked) GTEST_SKIP() << "cannot drop the file-system user id";
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "I/O error: Permission denied");
  EXPECT_FALSE(kept.holds_feed());

  auto feed = kept.read(file);
  ASSERT_TRUE(feed) << feed.error().text();
  EXPECT_EQ(feed->document.entries.size(), 2u);
  expect_document_on_disk(*feed, file);
}

TEST(KeptFeed, AFailedSaveKeepsNothingAndALaterOneIsKept) {
  test::TempDir dir;
  const path file = dir.file("links.xml");
  KeptFeed kept;
  save_entries(kept, file, 2);
  const std::string before = test::read_file(file);

  auto feed = kept.read(file);
  ASSERT_TRUE(feed);
  ASSERT_EQ(feed->add_link(boost::urls::parse_uri("https://example.org/lost").value(), PageInfo{}), AddOutcome::Added);
  // A directory where the temporary file goes makes the save fail, even for root.
  std::filesystem::create_directory(dir.file("links.tmp"));
  EXPECT_FALSE(kept.save(std::move(*feed)));
  EXPECT_FALSE(kept.holds_feed());
  EXPECT_EQ(test::read_file(file), before);
  std::filesystem::remove(dir.file("links.tmp"));

  // The entry of the failed save is nowhere: the next read is the file as it was.
  auto reread = kept.read(file);
  ASSERT_TRUE(reread);
  EXPECT_EQ(reread->document.entries.size(), 2u);
  expect_document_on_disk(*reread, file);

  ASSERT_EQ(reread->add_link(boost::urls::parse_uri("https://example.org/kept").value(), PageInfo{}),
            AddOutcome::Added);
  ASSERT_TRUE(kept.save(std::move(*reread)));
  ASSERT_TRUE(kept.holds_feed());
  auto last = kept.read(file);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->document.entries.size(), 3u);
  EXPECT_EQ(last->document.entries.back().links.at(0).href, "https://example.org/kept");
  expect_document_on_disk(*last, file);
}

}  // namespace
}  // namespace stowlet::feed
