// The archive: every link the service has stowed (and every one imported), kept with its
// readable copy in one SQLite database, searched by its words. The feed file stays the truth
// for its own entries: at start the server hands the feed's entries to take_in_feed, and after
// every save to hand_in_feed (the same, written on the archive's own thread after the change
// has been answered); either adds whatever the archive lacks and marks what left the feed, so a
// write that failed or never happened is made whole by the next one. Safe to use from several
// threads; writes go one at a time, reads run beside them (WAL).
//
//   auto archive = Archive::open(path);                    // checks, migrates, or says why not
//   archive->take_in_feed(ids, entry_at);                  // at start: written before it returns
//   archive->hand_in_feed(ids, entry_at, failed);          // after a save: written after it
//   auto page = archive->search("zebra fish", 20, 0);      // best first
//   auto found = archive->find(id);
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
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "archive/entry.hpp"

namespace stowlet::archive {

namespace sql {
class Database;
}
class FeedIds;

// The schema this program writes; an archive of a later version is refused.
inline constexpr std::int64_t SCHEMA_VERSION = 1;
// How long a write waits for another process's lock before it fails.
inline constexpr std::chrono::milliseconds BUSY_TIMEOUT{5000};
// Read connections kept open for searches at once; more readers wait for one.
inline constexpr std::size_t MAX_READERS = 4;

struct ArchiveError {
  std::string message;
  [[nodiscard]] const std::string& text() const { return message; }
};

// An entry as a search or a listing shows it.
struct Listed {
  std::string id;
  std::string title;
  std::string url;
  base::DateTime added;
  bool in_feed = false;
  std::string snippet;  // plain text around the first match (the start of the text for a listing)
};

struct SearchPage {
  std::size_t total = 0;  // entries that match, all pages together
  std::vector<Listed> entries;
};

struct Found {
  Entry entry;
  bool in_feed = false;
};

struct InsertCounts {
  std::size_t inserted = 0;
  std::size_t already_there = 0;
};

// Whether imported entries without a copy wait for a fetch of their page.
enum class FetchPending { No, Yes };

// What a fetch found of an imported entry's page.
struct FetchedPage {
  std::optional<std::string> title;
  std::optional<std::string> description;
  std::optional<std::string> author;
  std::optional<Copy> copy;
};

struct FeedCounts {
  std::size_t added = 0;  // entries of the feed the archive did not have
  std::size_t left = 0;   // entries no longer in the feed (trimmed), kept
};

class Archive {
 public:
  // Opens the database at `path`, creating it when there is no file, and brings its schema to
  // SCHEMA_VERSION. Refused, with the file left as it was: a path SQLite cannot open (a
  // directory, a missing folder), a file that is not an SQLite database, an SQLite database
  // that is not an archive, an archive of a later version, a file it may only read. Writes wait
  // up to `busy_timeout` for another connection's lock (tests shorten it).
  [[nodiscard]] static std::expected<std::unique_ptr<Archive>, ArchiveError> open(
      const std::filesystem::path& path, std::chrono::milliseconds busy_timeout = BUSY_TIMEOUT);
  ~Archive();
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

  // The feed's entries by id, in any order; `entry_at(i)` makes the whole entry of ids[i] and
  // is called only for entries the archive lacks. In one transaction: those are added (an
  // entry whose address the archive holds under another id takes that row over: it was put
  // back into the feed), entries the archive had in the feed and the feed no longer has are
  // marked as out of it. Nothing changes when the transaction fails.
  [[nodiscard]] std::expected<FeedCounts, ArchiveError> take_in_feed(std::span<const std::string_view> ids,
                                                                     const std::function<Entry(std::size_t)>& entry_at);
  // As take_in_feed, but only the comparison with the last feed and the entries to add are made
  // before it returns (`entry_at` is called now); the database write follows on the archive's
  // own writer thread, in order, and a failure reaches `failed` there. Searches, finds, listings
  // and removals wait for the writes handed in before them.
  void hand_in_feed(std::span<const std::string_view> ids, const std::function<Entry(std::size_t)>& entry_at,
                    std::function<void(const ArchiveError&)> failed);
  // Deletes the entry linking to exactly `url`; whether there was one.
  [[nodiscard]] std::expected<bool, ArchiveError> remove(std::string_view url);

  // Imported entries, in one transaction: an entry whose address or id the archive holds is
  // skipped and counted.
  [[nodiscard]] std::expected<InsertCounts, ArchiveError> insert(std::span<const Entry> entries,
                                                                 FetchPending pending = FetchPending::No);
  // Entries waiting for a fetch, oldest first, at most `limit`.
  [[nodiscard]] std::expected<std::vector<Entry>, ArchiveError> pending_fetches(std::size_t limit);
  // How many entries wait for a fetch.
  [[nodiscard]] std::expected<std::size_t, ArchiveError> pending_count();
  // The fetch of a waiting entry is done: empty title, description and author are filled from
  // the page, its copy is set when it has one, and it waits no more.
  [[nodiscard]] std::expected<void, ArchiveError> fetched(std::string_view id, const FetchedPage& page);
  // The fetch of a waiting entry failed: it is kept as it was and waits no more.
  [[nodiscard]] std::expected<void, ArchiveError> fetch_failed(std::string_view id);

  // Owner's words (search_text.hpp), best first (titles weigh most, then tags, then the text);
  // empty words list everything newest first. `limit` and `offset` as in SQL.
  [[nodiscard]] std::expected<SearchPage, ArchiveError> search(std::string_view query, std::size_t limit,
                                                               std::size_t offset);
  // The entry with this id, with its copy; nothing when there is none.
  [[nodiscard]] std::expected<std::optional<Found>, ArchiveError> find(std::string_view id);
  // Every entry with tags and copy, oldest first, until `each` returns false.
  [[nodiscard]] std::expected<void, ArchiveError> for_each(const std::function<bool(const Found&)>& each);
  // Entries in the archive.
  [[nodiscard]] std::expected<std::size_t, ArchiveError> size();

 private:
  class Readers;
  class Background;
  struct FeedChange;
  Archive(std::filesystem::path path, std::unique_ptr<sql::Database> writer, std::unique_ptr<Readers> readers);

  // With state_lock_ held: the comparison of the feed with the marked ids (read again first when
  // they are not known), applied to them at once; nothing when nothing changed.
  [[nodiscard]] std::expected<std::optional<FeedChange>, ArchiveError> plan_feed_change(
      std::span<const std::string_view> ids, const std::function<Entry(std::size_t)>& entry_at);
  // The change in one transaction, with write_lock_ taken here.
  [[nodiscard]] std::expected<FeedCounts, ArchiveError> write_feed_change(const FeedChange& change);
  // Waits until the writer thread has written everything handed in.
  void drain();

  std::filesystem::path path_;
  std::mutex write_lock_;
  std::unique_ptr<sql::Database> writer_;  // used only with write_lock_ held
  // The ids marked as in the feed, as they are once the writes handed in are done; read again
  // after a failure.
  std::mutex state_lock_;
  std::unique_ptr<FeedIds> in_feed_;  // used only with state_lock_ held
  bool in_feed_known_ = false;
  std::unique_ptr<Readers> readers_;
  // Last: its thread writes through everything above until it is joined.
  std::unique_ptr<Background> background_;
};

}  // namespace stowlet::archive
