#include "feed/feed.hpp"
#include "feed/file_stream.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/fsuid.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>

#include "base/unique_fd.hpp"
#include "feed/internal/atom_writer.hpp"
#include "support/log_capture.hpp"
#include "support/files.hpp"
#include "support/process.hpp"

namespace stowlet::feed {
namespace {

using std::filesystem::path;

void write_file(const path& file, std::string_view bytes) { std::ofstream(file, std::ios::binary) << bytes; }

// A feed of about 100 kB, many times what one write(2) of a pipe or a small disk takes.
Feed big_feed(const path& file) {
  Feed feed = Feed::create(file).value();
  for (int i = 0; i < 400; ++i) {
    atom::Entry entry;
    entry.id = "entry " + std::to_string(i);
    entry.title = atom::Text::plain(std::string(200, 'x'));
    feed.document.entries.push_back(std::move(entry));
  }
  return feed;
}

TEST(TemporaryPath, ReplacesTheExtensionAndNeverEqualsTheFeedPath) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"links.xml", "links.tmp"},
      {"my.links.xml", "my.links.tmp"},
      {"links", "links.tmp"},
      {".links", ".links.tmp"},
      {"links.", "links.tmp"},
      {"dir.d/links", "dir.d/links.tmp"},
      {"/srv/feed/links.xml", "/srv/feed/links.tmp"},
      {"links.tmp", "links.tmp.tmp"},
      {"a/.b.tmp", "a/.b.tmp.tmp"},
      {"links.TMP", "links.tmp"},
  };
  for (const auto& [feed, temporary] : cases) {
    SCOPED_TRACE(feed);
    EXPECT_EQ(temporary_path(feed), temporary);
  }
}

TEST(Save, ReplacesTheFeedFileThroughTheTemporaryFile) {
  test::TempDir dir;
  const path file = dir.file("links.xml");
  const path temporary = dir.file("links.tmp");
  write_file(file, "old");
  write_file(temporary, std::string(100000, 's'));  // left by an earlier failed save
  Feed feed = big_feed(file);

  {
    test::LogCapture log("trace");
    ASSERT_TRUE(feed.save());
    EXPECT_EQ(log.records(),
              (std::vector<std::string>{"TRACE stowlet::feed Wrote " + temporary.string(),
                                        "TRACE stowlet::feed Move " + temporary.string() + " -> " + file.string()}));
  }
  EXPECT_EQ(test::read_file(file), atom::write_document(feed.document));
  EXPECT_FALSE(std::filesystem::exists(temporary));

  test::LogCapture log("info");
  ASSERT_TRUE(feed.save());
  EXPECT_TRUE(log.records().empty());

  // A feed named *.tmp is never written in place.
  Feed odd = Feed::create(dir.file("odd.tmp")).value();
  ASSERT_TRUE(odd.save());
  EXPECT_EQ(test::read_file(dir.file("odd.tmp")), atom::write_document(odd.document));
  EXPECT_FALSE(std::filesystem::exists(dir.file("odd.tmp.tmp")));
}

timespec modified(const path& file) {
  struct stat status {};
  EXPECT_EQ(::stat(file.c_str(), &status), 0);
  return status.st_mtim;
}

// Last-Modified has whole seconds: every save must show as a later second than the file it
// replaces, or a reader polling with If-Modified-Since misses it.
TEST(Save, EachSaveIsModifiedInALaterSecondThanTheFileItReplaces) {
  test::TempDir dir;
  const path file = dir.file("links.xml");
  const Feed feed = Feed::create(file).value();

  // The first save replaces nothing and keeps the time of writing.
  const auto before = std::chrono::system_clock::now();
  ASSERT_TRUE(feed.save());
  timespec previous = modified(file);
  EXPECT_GE(previous.tv_sec + 1, std::chrono::system_clock::to_time_t(before));
  // Saves in quick succession, most of them within one second.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(feed.save());
    const timespec next = modified(file);
    EXPECT_GE(next.tv_sec, previous.tv_sec + 1);
    previous = next;
  }

  // A file dated in the future is followed by one second; one dated in the past not at all.
  const timespec future[2] = {{0, UTIME_OMIT}, {previous.tv_sec + 1000, 999'999'999}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), future, 0), 0);
  const auto saved = feed.save();
  ASSERT_TRUE(saved);
  EXPECT_EQ(modified(file).tv_sec, previous.tv_sec + 1001);
  EXPECT_EQ(modified(file).tv_nsec, 0);
  // The identity a save returns is the file's at the path, its new time included.
  struct stat status {};
  ASSERT_EQ(::stat(file.c_str(), &status), 0);
  EXPECT_EQ(*saved, FileIdentity::of(status));

  const timespec past[2] = {{0, UTIME_OMIT}, {1'000'000'000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), past, 0), 0);
  const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  ASSERT_TRUE(feed.save());
  EXPECT_GE(modified(file).tv_sec, now);
  EXPECT_LE(modified(file).tv_sec, now + 1);
}

TEST(Save, FailsToOpenInAnUnwritableDirectoryAndLeavesTheFeed) {
  test::TempDir dir;
  const path file = dir.file("links.xml");
  write_file(file, "old");
  ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
  // root passes every permission check; a file-system user id of nobody does not.
  const bool root = ::geteuid() == 0;
  if (root) ::setfsuid(65534);
  const bool checked = !root || static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1))) == 65534;
  auto saved = Feed::create(file).value().save();
  if (root) ::setfsuid(0);
  ::chmod(dir.path().c_str(), 0755);
  if (!checked) GTEST_SKIP() << "cannot drop the file-system user id";

  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().operation(), FeedError::Operation::Open);
  EXPECT_EQ(saved.error().text(), "I/O error: Permission denied");
  EXPECT_EQ(test::read_file(file), "old");
  EXPECT_FALSE(std::filesystem::exists(dir.file("links.tmp")));
}

// The process may not grow a file beyond `limit` bytes while this lives; write(2) then fails
// with EFBIG instead of raising SIGXFSZ.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t limit) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lowered = saved_;
    lowered.rlim_cur = limit;
    ::setrlimit(RLIMIT_FSIZE, &lowered);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  void (*previous_)(int) = nullptr;
};

TEST(Save, ADocumentOverTheReadLimitIsNotWrittenAndTheFeedStays) {
  test::TempDir dir;
  const path file = dir.file("links.xml");
  ASSERT_TRUE(Feed::create(file).value().save());
  const std::string before = test::read_file(file);
  const Feed feed = big_feed(file);
  const std::size_t size = atom::write_document(feed.document).size();
  const auto refused = feed.save(nullptr, size - 1);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().operation(), FeedError::Operation::Size);
  EXPECT_EQ(refused.error().text(), "I/O error: File too large");
  EXPECT_EQ(test::read_file(file), before);
  EXPECT_FALSE(std::filesystem::exists(temporary_path(file)));
  // At the limit it is written, and reads back.
  ASSERT_TRUE(feed.save(nullptr, size));
  EXPECT_TRUE(Feed::read(file));
}

TEST(Save, AFailedWriteLeavesTheFeedFileByteIdenticalAndNoTemporaryFile) {
  test::TempDir dir;
  const path file = dir.file("links.xml");
  const Feed original = Feed::create(file).value();
  ASSERT_TRUE(original.save());
  const std::string before = test::read_file(file);
  const Feed feed = big_feed(file);
  const std::size_t size = atom::write_document(feed.document).size();

  // A full buffer load that cannot be written is the writer's failure ("feed error"), the rest
  // of the document after the last full load the flush's ("I/O error").
  ASSERT_NE(size % WRITE_BUFFER_SIZE, 0u);
  const struct {
    rlim_t limit;
    FeedError::Operation operation;
    std::string_view text;
  } cases[] = {
      {0, FeedError::Operation::Write, "feed error: File too large"},
      {20000, FeedError::Operation::Write, "feed error: File too large"},
      {size - 1, FeedError::Operation::Flush, "I/O error: File too large"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.limit);
    std::expected<FileIdentity, FeedError> saved;
    {
      FileSizeLimit lowered(row.limit);
      saved = feed.save();
    }
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().operation(), row.operation);
    EXPECT_EQ(saved.error().text(), row.text);
    EXPECT_EQ(test::read_file(file), before);
    EXPECT_FALSE(std::filesystem::exists(dir.file("links.tmp")));
  }
}

// A tmpfs of `size` bytes on a fresh directory, mounted in a mount namespace of the calling
// thread's own, so that nothing outside the test sees it and nothing stays mounted if the test
// dies; the thread returns to its namespace afterwards. mounted() is false where the test may
// not mount (no CAP_SYS_ADMIN).
class SmallTmpfs {
 public:
  explicit SmallTmpfs(std::size_t size) : original_(::open("/proc/thread-self/ns/mnt", O_RDONLY | O_CLOEXEC)) {
    if (!original_ || ::unshare(CLONE_NEWNS) != 0) return;
    unshared_ = true;
    const std::string options = "size=" + std::to_string(size);
    mounted_ = ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
               ::mount("tmpfs", dir_.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
  }
  ~SmallTmpfs() {
    if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
    if (unshared_) ::setns(original_.get(), CLONE_NEWNS);
  }
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;

  [[nodiscard]] bool mounted() const { return mounted_; }
  [[nodiscard]] std::string file(const std::string& name) const { return dir_.file(name); }

 private:
  test::TempDir dir_;
  base::UniqueFd original_;
  bool unshared_ = false;
  bool mounted_ = false;
};

TEST(Save, ASaveThatFillsTheDiskRemovesItsTemporaryFile) {
  SmallTmpfs disk(64 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here; the file-size limit test stands in";
  const path file = disk.file("links.xml");
  ASSERT_TRUE(Feed::create(file).value().save());
  const std::string before = test::read_file(file);

  auto saved = big_feed(file).save();
  ASSERT_FALSE(saved);
  // The disk fills while full buffer loads are written: the writer's failure.
  EXPECT_EQ(saved.error().text(), "feed error: " + std::make_error_code(std::errc::no_space_on_device).message());
  EXPECT_EQ(test::read_file(file), before);
  EXPECT_FALSE(std::filesystem::exists(disk.file("links.tmp")));
  // The space is free again: the next save that fits goes through.
  ASSERT_TRUE(Feed::create(file).value().save());
}

TEST(Save, AFailedRenameRemovesTheTemporaryFile) {
  test::TempDir dir;
  const path file = dir.file("links.xml");
  std::filesystem::create_directories(file / "occupied");
  auto saved = Feed::create(file).value().save();
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().operation(), FeedError::Operation::Rename);
  EXPECT_EQ(saved.error().text(), "I/O error: " + std::make_error_code(std::errc::is_a_directory).message());
  EXPECT_FALSE(std::filesystem::exists(dir.file("links.tmp")));
  EXPECT_TRUE(std::filesystem::is_directory(file / "occupied"));
}

}  // namespace
}  // namespace stowlet::feed
