/*
 * Runs each change or document read as one cycle under write_lock_: kept_.read yields the feed,
 * the method works on it, and the feed is moved back by keep when unchanged or by save when
 * changed, after which the listener is told. Serving stays outside that lock: it compares the
 * file's identity with that of the shared open file and opens anew on a mismatch, with
 * served_mutex_ guarding just the shared pointer.
 */
#include "feed/store.hpp"

#include <sys/stat.h>

#include <utility>

namespace stowlet::feed {
namespace {

// Whole seconds from tv_sec: a file may be dated up to year 9999, past the nanoseconds of
// system_clock (2262).
std::chrono::sys_seconds modification_second(const struct stat& status) {
  return std::chrono::sys_seconds(std::chrono::seconds(status.st_mtim.tv_sec));
}

// Serving shows the system's words for every failure; a file that is neither regular nor a
// directory is an invalid argument to stream.
std::error_code served_error(const FeedError& error) {
  if (error.code() == FeedErrc::NotARegularFile) return std::make_error_code(std::errc::invalid_argument);
  return error.code();
}

}  // namespace

std::expected<ServedFile, std::error_code> Store::open_for_serving() const {
  auto opened = open_regular_file(path_);
  if (!opened) return std::unexpected(served_error(opened.error()));
  // Only the fd is moved out of `opened`, so this reference stays good for the fields built after
  // it.
  const struct stat& status = opened->status;
  return ServedFile{std::move(opened->fd), static_cast<std::uint64_t>(status.st_size), modification_second(status),
                    FileIdentity::of(status)};
}

std::optional<FileIdentity> Store::identity() const {
  struct stat status {};
  if (::stat(path_.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  return FileIdentity::of(status);
}

std::expected<std::shared_ptr<const ServedFile>, std::error_code> Store::shared_for_serving() const {
  // A stat(2) in place of open(2), fstat(2) and close(2) for every answer of a version.
  const auto current = identity();
  {
    std::lock_guard lock(served_mutex_);
    if (current && served_ && served_->identity == *current) return served_;
  }
  // Opened with no lock held, so two threads may both miss and open; each returns its own file,
  // and the last one stored is kept.
  auto opened = open_for_serving();
  if (!opened) return std::unexpected(opened.error());
  auto served = std::make_shared<const ServedFile>(std::move(*opened));
  std::lock_guard lock(served_mutex_);
  served_ = served;
  return served;
}

void Store::saved(const FileIdentity& identity, const Feed& feed) {
  // Calling an empty std::function would throw. The listener runs inside the caller's write lock,
  // so it must not call add, remove, read or list: the mutex is not recursive.
  if (on_saved_) on_saved_(identity, feed);

}

std::expected<AddOutcome, ChangeFailure> Store::add(boost::urls::url_view url, PageInfo page) {
  std::lock_guard lock(write_lock_);
  auto feed = kept_.read(path_);
  if (!feed) return std::unexpected(ChangeFailure{ChangeFailure::Step::Read, feed.error()});
  auto added = feed->add_link(url, std::move(page), now_, random_);
  if (!added) return std::unexpected(ChangeFailure{ChangeFailure::Step::Add, added.error()});
  if (*added == AddOutcome::Duplicate) {
    kept_.keep(std::move(*feed));
    return AddOutcome::Duplicate;
  }
  // Trimming after the addition lets the new entry count towards MIN_ENTRIES.
  feed->trim(now_);
  const auto saved_file = kept_.save(std::move(*feed), save_limit_);
  if (!saved_file) return std::unexpected(ChangeFailure{ChangeFailure::Step::Save, saved_file.error()});
  // `feed` was moved into the save, so the listener gets the document from kept_.
  saved(*saved_file, *kept_.feed());
  return AddOutcome::Added;
}

std::expected<RemoveOutcome, ChangeFailure> Store::remove(std::string_view url, const RemoveGuard& guard) {
  std::lock_guard lock(write_lock_);
  auto feed = kept_.read(path_);
  if (!feed) return std::unexpected(ChangeFailure{ChangeFailure::Step::Read, feed.error()});
  // The guard is asked before the search, so the outcome can be Refused even for a URL that no
  // entry links to.
  if (guard && !guard(url)) {
    kept_.keep(std::move(*feed));
    return RemoveOutcome::Refused;
  }
  if (!feed->remove_link(url, now_)) {
    // Unchanged, so it may be handed out again without parsing the file.
    kept_.keep(std::move(*feed));
    return RemoveOutcome::NotFound;
  }
  const auto saved_file = kept_.save(std::move(*feed), save_limit_);
  if (!saved_file) return std::unexpected(ChangeFailure{ChangeFailure::Step::Save, saved_file.error()});
  saved(*saved_file, *kept_.feed());
  return RemoveOutcome::Removed;
}

std::expected<void, FeedError> Store::read(const std::function<void(const Feed&)>& use) {
  std::lock_guard lock(write_lock_);
  auto feed = kept_.read(path_);
  if (!feed) return std::unexpected(feed.error());
  // An exception from `use` releases the lock but skips the keep below, so the feed is not handed
  // back.
  use(*feed);
  kept_.keep(std::move(*feed));
  return {};
}

std::expected<std::vector<ListedEntry>, FeedError> Store::list(std::size_t limit) {
  std::lock_guard lock(write_lock_);
  auto feed = kept_.read(path_);
  if (!feed) return std::unexpected(feed.error());
  auto listed = feed->newest(limit);
  kept_.keep(std::move(*feed));
  return listed;
}

}  // namespace stowlet::feed
