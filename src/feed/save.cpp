#include "feed/feed.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/log.hpp"
#include "feed/internal/log_target.hpp"
#include "base/utf8.hpp"
#include "base/try.hpp"
#include "base/unique_fd.hpp"
#include "feed/internal/atom_writer.hpp"
#include "feed/file_stream.hpp"

namespace stowlet::feed {
namespace {

using Operation = FeedError::Operation;

std::string shown(const std::filesystem::path& path) { return base::lossy_utf8(path.native()); }

// fsync(2) of the directory makes the rename itself durable. File systems that cannot sync a
// directory say so with EINVAL (or ENOTSUP); their rename is as durable as they make it.
std::expected<void, FeedError> sync_directory(const std::filesystem::path& feed_path) {
  std::filesystem::path directory = feed_path.parent_path();
  if (directory.empty()) directory = ".";
  base::UniqueFd fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return std::unexpected(FeedError::last_system_error(Operation::Sync));
  if (::fsync(fd.get()) != 0 && errno != EINVAL && errno != ENOTSUP) {
    return std::unexpected(FeedError::last_system_error(Operation::Sync));
  }
  return {};
}

// Last-Modified counts whole seconds, and a reader that polls with If-Modified-Since is told
// "not modified" while the file's second stays the same; two saves within one second would hide
// the second one. So the new file's modification time is made later than the second of the file
// it replaces, even if that runs ahead of the clock. No file at `feed_path` (the first save)
// needs nothing.
std::expected<void, FeedError> follow_replaced_file(int fd, const std::filesystem::path& feed_path) {
  struct stat replaced {};
  if (::stat(feed_path.c_str(), &replaced) != 0) return {};
  struct stat written {};
  if (::fstat(fd, &written) != 0) return std::unexpected(FeedError::last_system_error(Operation::Date));
  const time_t next_second = replaced.st_mtim.tv_sec + 1;
  if (written.st_mtim.tv_sec >= next_second) return {};
  const timespec times[2] = {{0, UTIME_OMIT}, {next_second, 0}};
  if (::futimens(fd, times) != 0) return std::unexpected(FeedError::last_system_error(Operation::Date));
  return {};
}

// Removes the temporary file when a save gives up at any step after creating it: a disk that
// filled up would otherwise stay as full as the partial file made it. Dismissed once the rename
// has made the file the feed.
class TemporaryFile {
 public:
  explicit TemporaryFile(const std::filesystem::path& path) : path_(path) {}
  ~TemporaryFile() {
    // Nothing to report it to: the save is failing with its own error already.
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  void renamed() { path_.clear(); }

 private:
  std::filesystem::path path_;
};

}  // namespace

std::filesystem::path temporary_path(const std::filesystem::path& path) {
  std::filesystem::path temporary = path;
  temporary.replace_extension("tmp");
  // A feed named *.tmp would be its own temporary file; it gets ".tmp" added to its whole name.
  if (temporary == path) temporary += ".tmp";
  return temporary;
}

std::expected<FileIdentity, FeedError> Feed::save(std::string* written, std::size_t size_limit) const {
  // The document is formatted in memory, where nothing can fail (and the kept copy wants its
  // bytes anyway), so every failure after the size check is the file's.
  std::string local;
  std::string& bytes = written != nullptr ? *written : local;
  bytes.clear();
  atom::append_document(document, bytes);
  // A file that could not be read back would refuse every later change and the next start.
  if (bytes.size() > size_limit) {
    return std::unexpected(FeedError::io(Operation::Size, std::make_error_code(std::errc::file_too_large)));
  }

  const std::filesystem::path temporary = temporary_path(path);
  base::UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  // What is at the temporary path when it cannot be opened (a directory, say) is not ours to
  // remove.
  if (!fd) return std::unexpected(FeedError::last_system_error(Operation::Open));
  TemporaryFile temporary_file(temporary);

  // It reaches the file as a writer with a WRITE_BUFFER_SIZE buffer would pass it on: the full
  // buffer loads as the document is written (Write), the rest when the buffer is flushed
  // (Flush). Each failure keeps the text it has for that step.
  const std::size_t full_loads = bytes.size() - bytes.size() % WRITE_BUFFER_SIZE;
  STOWLET_TRY(write_all(fd.get(), std::string_view(bytes).substr(0, full_loads), Operation::Write));
  STOWLET_TRY(write_all(fd.get(), std::string_view(bytes).substr(full_loads), Operation::Flush));
  STOWLET_TRY(follow_replaced_file(fd.get(), path));
  // The data must be on disk before the rename makes it the feed, or a crash could leave an
  // empty or partial feed file behind a save that was reported as done.
  if (::fsync(fd.get()) != 0) return std::unexpected(FeedError::last_system_error(Operation::Sync));
  // Taken from the file itself, not from the path after the rename, which someone else could
  // have replaced by then: a rename keeps the inode, the size and the modification time.
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) return std::unexpected(FeedError::last_system_error(Operation::Date));
  STOWLET_TRACE(LOG_TARGET, "Wrote {}", shown(temporary));
  // An error when closing is of no interest once the data is synced.
  fd.reset();

  STOWLET_TRACE(LOG_TARGET, "Move {} -> {}", shown(temporary), shown(path));
  if (::rename(temporary.c_str(), path.c_str()) != 0)
    return std::unexpected(FeedError::last_system_error(Operation::Rename));
  temporary_file.renamed();
  STOWLET_TRY(sync_directory(path));
  return FileIdentity::of(status);
}

}  // namespace stowlet::feed
