// The feed file as the running service uses it: served to readers while links are added, and
// changed by one addition at a time. Every save replaces the file by rename and never changes
// an open one, so serving needs no lock: whatever file is in place is a complete feed, and a
// descriptor opened on it keeps reading that feed however long the client takes. Additions
// take the write lock from reading the file until it is saved, and reuse the copy kept from the
// last one (KeptFeed). Removals go the same way, and so does a listing, which reuses that copy
// too when the file is unchanged. Whoever keeps something derived from the file hears of every
// save with the new file's identity.
//
//   feed::Store store(path, on_saved);             // the system clock and random source
//   auto served = store.shared_for_serving();      // any thread, never waits for a save
//   auto added = store.add(url, page);             // one at a time; waits for the disk
//   auto listed = store.list(50);                  // waits for the disk too
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include <boost/url/url_view.hpp>

#include "base/unique_fd.hpp"
#include "feed/feed.hpp"
#include "feed/feed_error.hpp"
#include "feed/file_identity.hpp"
#include "feed/file_stream.hpp"
#include "feed/kept_feed.hpp"

namespace stowlet::feed {

// The feed file opened for serving.
struct ServedFile {
  base::UniqueFd fd;
  std::uint64_t size = 0;
  std::chrono::sys_seconds modified;  // the modification time, whole seconds (fraction dropped)
  FileIdentity identity;              // of the opened file
};

// Called after every successful save, with the write lock held, on the thread that saved, with
// the identity of the new file and the document it holds. It should return soon: the change
// waits for it.
using SaveListener = std::function<void(const FileIdentity& saved, const Feed& feed)>;
// Called by a removal with the write lock held, before the file is changed: whether the removal
// may go on (false: nothing is changed, and the removal is Refused).
using RemoveGuard = std::function<bool(std::string_view url)>;

// Why a change (an addition or a removal) did not happen, and at which step; nothing was saved.
struct ChangeFailure {
  enum class Step { Read, Add, Save };
  Step step;
  FeedError error;
};

enum class RemoveOutcome { Removed, NotFound, Refused };

class Store {
 public:
  // Every change reads the time from `now` and draws its tag ids from `random`; a save refuses
  // a document larger than `save_limit` (Feed::save). Tests fix all three.
  explicit Store(std::filesystem::path path, SaveListener on_saved = {}, TimeSource now = system_now,
                 RandomSource random = base::random_bytes, std::size_t save_limit = MAX_FEED_SIZE)
      : path_(std::move(path)),
        on_saved_(std::move(on_saved)),
        now_(std::move(now)),
        random_(std::move(random)),
        save_limit_(save_limit) {}
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

  // Opens the file read-only with its size and modification second, as open_regular_file does.
  // The system's error when open(2) or fstat(2) fails, EISDIR for a directory and EINVAL for
  // anything else that is not a regular file (opening never blocks on a FIFO). Takes no lock.
  [[nodiscard]] std::expected<ServedFile, std::error_code> open_for_serving() const;
  // The identity of the regular file at the path, by stat(2) alone, for an answer that needs no
  // file: nothing when there is no such file (open_for_serving says why).
  [[nodiscard]] std::optional<FileIdentity> identity() const;
  // The file in place opened for serving, shared by every answer of its version: while the
  // path's identity (stat(2)) is the one last opened, that file again, else open_for_serving(),
  // whose file is kept then. A save never changes an open file, so an answer goes on reading
  // its version after a later one is kept; the descriptor closes with the last answer that has
  // it. Its errors are open_for_serving's. Any thread.
  [[nodiscard]] std::expected<std::shared_ptr<const ServedFile>, std::error_code> shared_for_serving() const;

  // Under the write lock: reads the file (Read), adds the link (Add: only the random source can
  // fail), and unless it is a duplicate trims and saves (Save). A duplicate leaves the file
  // untouched.
  [[nodiscard]] std::expected<AddOutcome, ChangeFailure> add(boost::urls::url_view url, PageInfo page);
  // Under the write lock: reads the file (Read), asks `guard` (when given), and unless it
  // refuses or no entry links to exactly `url`, removes every entry that does and saves (Save).
  // NotFound and Refused leave the file untouched.
  [[nodiscard]] std::expected<RemoveOutcome, ChangeFailure> remove(std::string_view url,
                                                                    const RemoveGuard& guard = {});
  // Under the write lock: reads the file and hands the document to `use` (for whoever keeps
  // something derived from it and catches up at start). The error is the read's.
  [[nodiscard]] std::expected<void, FeedError> read(const std::function<void(const Feed&)>& use);
  // Under the write lock (the kept copy is used only under it): reads the file and gives up to
  // `limit` of its entries, newest first (Feed::newest). The error is the read's; the file is
  // never changed.
  [[nodiscard]] std::expected<std::vector<ListedEntry>, FeedError> list(std::size_t limit);

 private:
  void saved(const FileIdentity& identity, const Feed& feed);

  std::filesystem::path path_;
  SaveListener on_saved_;
  TimeSource now_;
  RandomSource random_;
  std::size_t save_limit_;
  std::mutex write_lock_;
  KeptFeed kept_;  // used only with write_lock_ held
  // The file last opened by shared_for_serving; the mutex is held only to copy or swap it.
  mutable std::mutex served_mutex_;
  mutable std::shared_ptr<const ServedFile> served_;
};

}  // namespace stowlet::feed
