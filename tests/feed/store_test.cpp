/*
 * Drives a Store against a real feed file and checks the outcome of its calls, the bytes on disk
 * and the saves it reports. The fixture first saves an empty feed without a Store; store() then
 * opens one on that file with a fixed clock, counted random bytes and a callback that collects the
 * identity of what was saved. Tests change links through the Store or edit the file behind its
 * back, then read the file itself, so a change made only in memory does not pass.
 */
#include "feed/store.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <boost/url/parse.hpp>
#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

#include "base/constants.hpp"
#include "feed/internal/atom_writer.hpp"
#include "support/files.hpp"
#include "support/process.hpp"

namespace stowlet::feed {
namespace {

using namespace std::chrono;

// The five nanoseconds make the fraction of a second visible in the written dates.
const Instant NOW = sys_days{year{2024} / 5 / 1} + hours{9} + nanoseconds{5};
Instant fixed_now() { return NOW; }

// Each draw's bytes are its number plus their place, all within the id alphabet: every tag id
// is known and no two draws give the same one.
RandomSource counting_bytes() {
  // The first draw fills the buffer with 0, 1, 2 and so on, the second with 1, 2, 3. The count
  // sits behind a shared_ptr so that copies of the source go on with one count, while another call
  // of counting_bytes() starts again at 0.
  return [draw = std::make_shared<std::uint8_t>(0)](
             std::span<std::uint8_t> buffer) -> std::expected<void, std::error_code> {
    for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<std::uint8_t>((*draw + i) % 32);
    ++*draw;
    return {};
  };
}

// The view points into the caller's text, which must outlive its use. Text that is not a URI makes
// value() throw and so fails the test.
boost::urls::url_view parse(std::string_view text) { return boost::urls::parse_uri(text).value(); }

// EXPECT and not ASSERT, which needs a function returning void; after a failed stat(2) the caller
// gets the zeroed struct.
struct stat status_of(const std::string& file) {
  struct stat status {};
  EXPECT_EQ(::stat(file.c_str(), &status), 0);
  return status;
}

// A feed file saved by this program before the store is made, with the fixed time and ids.
class StoreTest : public ::testing::Test {
 protected:
  // Saved through Feed and not a Store, so saves_ is still empty when a test begins.
  void SetUp() override { ASSERT_TRUE(Feed::create(file_, fixed_now, counting_bytes()).value().save()); }

  // The callback holds `this`, so the Store must not outlive the fixture. It appends to saves_
  // without a lock and relies on the Store to call it from one thread at a time.
  Store store(std::size_t save_limit = MAX_FEED_SIZE) {
    return Store(
        file_, [this](const FileIdentity& saved, const Feed&) { saves_.push_back(saved); }, fixed_now, counting_bytes(), save_limit);
  }

  // Declared before file_, whose initializer asks it for the path.
  test::TempDir directory_;
  std::string file_ = directory_.file("links.xml");
  std::vector<FileIdentity> saves_;
};

TEST_F(StoreTest, AdditionWithFixedSourcesWritesKnownBytes) {
  Store links = store();
  ASSERT_EQ(links.add(parse("https://example.org/a?b=1&c=2"), PageInfo{"Title", "About", "Ann", {}}),
            AddOutcome::Added);
  // The store's random source counts from its first draw as the one that made the file did, so
  // the entry's id is the feed's.
  const std::string id = "tag:stowlet.org,2024:ModuleSymbhasOwn";
  const std::string updated = "2024-05-01T09:00:00.000000005+00:00";
  // Compared as a whole, so element order and escaping count too: the & in the link must be
  // written as &amp;.
  EXPECT_EQ(test::read_file(file_),
            "<?xml version=\"1.0\"?>\n"
            "<feed xmlns=\"http://www.w3.org/2005/Atom\"><title>stowlet</title><id>" +
                id + "</id><updated>" + updated +
                "</updated><author><name>stowlet</name><uri>https://stowlet.org/</uri></author>"
                "<generator version=\"" +
                std::string(base::VERSION) +
                "\">stowlet</generator>"
                "<entry><title>Title</title><id>" +
                id + "</id><updated>" + updated +
                "</updated><author><name>Ann</name></author>"
                "<link href=\"https://example.org/a?b=1&amp;c=2\" rel=\"alternate\"/><summary>About</summary>"
                "</entry></feed>");
  ASSERT_EQ(saves_.size(), 1U);
  EXPECT_EQ(saves_.back(), FileIdentity::of(status_of(file_)));
  // The link is given as it was added, with a plain &, not in the escaped form the file has.
  ASSERT_EQ(links.remove("https://example.org/a?b=1&c=2"), RemoveOutcome::Removed);
  EXPECT_EQ(saves_.size(), 2U);
  EXPECT_EQ(links.list(10).value(), std::vector<ListedEntry>{});
}

TEST_F(StoreTest, DuplicateAndMissingRemovalLeaveTheFileUntouched) {
  Store links = store();
  ASSERT_EQ(links.add(parse("https://example.org/a"), PageInfo{}), AddOutcome::Added);
  const std::string bytes = test::read_file(file_);
  const struct stat before = status_of(file_);

  EXPECT_EQ(links.add(parse("https://example.org/a"), PageInfo{"Other title", {}, {}, {}}), AddOutcome::Duplicate);
  EXPECT_EQ(links.remove("https://example.org/b"), RemoveOutcome::NotFound);

  const struct stat after = status_of(file_);
  EXPECT_EQ(test::read_file(file_), bytes);
  // A save puts a new file in place by renaming, so an unchanged inode shows that nothing was
  // saved, even where the bytes would have come out the same.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(saves_.size(), 1U);
}

TEST_F(StoreTest, KeptFeedIsReusedUntilTheFileIsChangedByHand) {
  Store links = store();
  ASSERT_EQ(links.add(parse("https://example.org/a"), PageInfo{"A", {}, {}, {}}), AddOutcome::Added);
  ASSERT_EQ(links.list(10).value().size(), 1U);

  // One byte edited by hand, the size and the modification time as they were: the bytes alone
  // tell that the kept copy is stale.
  std::string bytes = test::read_file(file_);
  const struct stat saved_status = status_of(file_);
  const std::size_t title = bytes.find("<title>stowlet");
  ASSERT_NE(title, std::string::npos);
  // "<title>" has 7 characters, so this is the s of stowlet. A capital in its place keeps the
  // size.
  bytes[title + 7] = 'S';
  std::ofstream(file_, std::ios::binary | std::ios::trunc) << bytes;
  const timespec times[2] = {saved_status.st_atim, saved_status.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, file_.c_str(), times, 0), 0);
  // Still a duplicate, as the edited file holds the entry too, and a duplicate must not write the
  // kept copy over the edit.
  ASSERT_EQ(links.add(parse("https://example.org/a"), PageInfo{}), AddOutcome::Duplicate);
  EXPECT_EQ(test::read_file(file_), bytes);
  EXPECT_EQ(links.remove("https://example.org/a"), RemoveOutcome::Removed);
  // The removal did save. Had it started from the stale copy, the title would be back to
  // "stowlet".
  EXPECT_EQ(Feed::read(file_).value().document.title.value, "Stowlet");

  // Rewritten by hand after the store's last save: the next change starts from it.
  Feed edited = Feed::read(file_).value();
  edited.document.title = atom::Text::plain("Edited");
  std::ofstream(file_, std::ios::binary | std::ios::trunc) << atom::write_document(edited.document);

  ASSERT_EQ(links.add(parse("https://example.org/b"), PageInfo{"B", {}, {}, {}}), AddOutcome::Added);
  const Feed saved = Feed::read(file_).value();
  EXPECT_EQ(saved.document.title.value, "Edited");
  // Only b: the removal above had taken a out before the file was rewritten.
  ASSERT_EQ(saved.document.entries.size(), 1U);
  EXPECT_EQ(saved.document.entries[0].links.at(0).href, "https://example.org/b");
  // The kept copy is what was saved: the file's own bytes are written back exactly.
  EXPECT_EQ(atom::write_document(saved.document), test::read_file(file_));
}

TEST_F(StoreTest, FailedSaveLeavesTheFileAndTheKeptCopyAsTheyWere) {
  // Room for one small entry but not for a title of 1000 characters, so the first addition below
  // fails on size and the second fits.
  const std::size_t limit = test::read_file(file_).size() + 400;
  Store links = store(limit);
  const std::string bytes = test::read_file(file_);
  const struct stat before = status_of(file_);

  const auto refused = links.add(parse("https://example.org/a"), PageInfo{std::string(1000, 'x'), {}, {}, {}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().step, ChangeFailure::Step::Save);
  EXPECT_EQ(refused.error().error.text(), "I/O error: File too large");
  EXPECT_EQ(test::read_file(file_), bytes);
  // The old file itself is still there, not an equal one renamed over it.
  EXPECT_EQ(status_of(file_).st_ino, before.st_ino);
  EXPECT_FALSE(std::filesystem::exists(temporary_path(file_)));
  EXPECT_TRUE(saves_.empty());

  // The refused entry is nowhere: neither listed nor a duplicate of a smaller addition.
  EXPECT_EQ(links.list(10).value(), std::vector<ListedEntry>{});
  ASSERT_EQ(links.add(parse("https://example.org/a"), PageInfo{"A", {}, {}, {}}), AddOutcome::Added);
  EXPECT_EQ(links.list(10).value().size(), 1U);
}

// The FIFO has no writer, so an open that blocked would hang this test instead of failing it.
TEST_F(StoreTest, ServingRefusesWhatIsNotARegularFileWithTheSystemsError) {
  ASSERT_EQ(::mkfifo(directory_.file("fifo").c_str(), 0600), 0);
  const struct {
    int line;
    std::string path;
    std::errc error;
  } cases[] = {
      {__LINE__, directory_.file("missing.xml"), std::errc::no_such_file_or_directory},
      {__LINE__, directory_.path(), std::errc::is_a_directory},
      {__LINE__, directory_.file("fifo"), std::errc::invalid_argument},
      {__LINE__, "/dev/null", std::errc::invalid_argument},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.line);
    const auto served = Store(row.path).open_for_serving();
    ASSERT_FALSE(served);
    // std::errc stands for a portable condition, so this compares by meaning and not by the
    // category of the error code.
    EXPECT_TRUE(served.error() == row.error) << served.error().message();
  }
  // This Store is a temporary, gone at the end of the statement; what it returned is used after
  // it.
  const auto served = store().open_for_serving();
  ASSERT_TRUE(served);
  EXPECT_EQ(served->size, test::read_file(file_).size());
  EXPECT_EQ(served->identity, FileIdentity::of(status_of(file_)));
  EXPECT_EQ(served->modified, served->identity.modified());
}

// Each addition reads the feed, changes it and saves it whole. If two overlapped, the later save
// would drop the other's entry and the count would fall short of 4 * 10 = 40.
TEST_F(StoreTest, ConcurrentAdditionsAreAllSaved) {
  constexpr int THREADS = 4;
  constexpr int LINKS_EACH = 10;
  Store links = store();
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&links, t] {
      for (int i = 0; i < LINKS_EACH; ++i) {
        const std::string url = "https://example.org/" + std::to_string(t) + "/" + std::to_string(i);
        EXPECT_EQ(links.add(parse(url), PageInfo{}), AddOutcome::Added);
      }
    });
  }
  // Joined before the checks, since saves_ is read below without a lock.
  for (std::thread& thread : threads) thread.join();

  EXPECT_EQ(Feed::read(file_).value().document.entries.size(), std::size_t{THREADS * LINKS_EACH});
  // Asks for 41, one more than expected, so that the limit cannot hide an extra entry.
  EXPECT_EQ(links.list(THREADS * LINKS_EACH + 1).value().size(), std::size_t{THREADS * LINKS_EACH});
  EXPECT_EQ(saves_.size(), std::size_t{THREADS * LINKS_EACH});
}

}  // namespace
}  // namespace stowlet::feed
