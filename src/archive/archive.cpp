/*
 * Keeps entries in an SQLite database, each as a row of entry and a row of entry_text under the
 * same rowid, which holds what search reads. Writes go through the one connection writer_ under
 * write_lock_, while searches and listings borrow pooled read connections. A feed's ids are
 * compared with the set held in memory, and only the difference is written, either at once or by a
 * background thread that takes changes in the order they were planned. state_lock_ guards that
 * planning and is taken before write_lock_. Calls that must see the changes handed in earlier
 * drain the background thread first, and do so without holding write_lock_, which that thread
 * needs to finish.
 */
#include "archive/archive.hpp"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "archive/internal/feed_ids.hpp"
#include "archive/internal/schema.hpp"
#include "archive/internal/sqlite.hpp"
#include "archive/search_text.hpp"
#include "base/rfc3339.hpp"
#include "base/utf8.hpp"

namespace stowlet::archive {
namespace {

// A snippet is this many tokens around the first match; without a match, the start of the
// text up to SNIPPET_BYTES.
constexpr int SNIPPET_TOKENS = 16;
constexpr std::size_t SNIPPET_BYTES = 160;

ArchiveError failure(const sql::Error& error) { return ArchiveError{error.message}; }

std::int64_t nanoseconds_of(const base::DateTime& at) {
  return static_cast<std::int64_t>(at.seconds.time_since_epoch().count()) * 1'000'000'000 + at.nanoseconds;
}

// A line break separates the tags in the stored text, so breaks inside a tag become spaces and
// tags left empty are dropped. The tags "news", "" and "long read" are stored as two lines, which
// split_tags turns back into two tags.
std::string join_tags(const std::vector<std::string>& tags) {
  std::string joined;
  for (const auto& tag : tags) {
    std::string clean = clean_text(tag);
    std::replace_if(
        clean.begin(), clean.end(), [](char c) { return c == '\n' || c == '\r' || c == '\t'; }, ' ');
    if (clean.empty()) continue;
    if (!joined.empty()) joined.push_back('\n');
    joined += clean;
  }
  return joined;
}

// Undoes join_tags. Empty text gives no tags at all, not a single empty one.
std::vector<std::string> split_tags(std::string_view joined) {
  std::vector<std::string> tags;
  while (!joined.empty()) {
    const auto end = joined.find('\n');
    tags.emplace_back(joined.substr(0, end));
    // The last tag has no line break after it. Without this stop, npos + 1 would wrap to 0,
    // nothing would be removed and the loop would not end.
    if (end == std::string_view::npos) break;
    joined.remove_prefix(end + 1);
  }
  return tags;
}

// What search reads of an entry besides its title and tags: the description, the copy's text
// and the author.
std::string body_of(const Entry& entry) {
  std::string body = entry.description;
  if (entry.copy && !entry.copy->text.empty()) {
    if (!body.empty()) body += "\n\n";
    body += entry.copy->text;
  }
  if (!entry.author.empty()) {
    if (!body.empty()) body += "\n\n";
    body += entry.author;
  }
  return body;
}

// The copy's plain text back from the index's body: what follows the description.
std::string copy_text_of(std::string_view body, const Entry& entry) {
  // The entry must already hold its description and author, because they are what gets stripped.
  // With description "A", text "B" and author "C", body_of wrote A, B and C parted by blank lines.
  // The prefix "A" and the suffix "C" go with their blank lines, and "B" is left.
  std::string text = plain_form(body);
  std::string_view rest = text;
  if (!entry.description.empty() && rest.starts_with(entry.description)) {
    rest.remove_prefix(entry.description.size());
    if (rest.starts_with("\n\n")) rest.remove_prefix(2);
  }
  if (!entry.author.empty() && rest.ends_with(entry.author)) {
    rest.remove_suffix(entry.author.size());
    if (rest.ends_with("\n\n")) rest.remove_suffix(2);
  }
  return std::string(rest);
}

std::string short_text(std::string_view indexed) {
  std::string text = plain_form(indexed);
  if (text.size() <= SNIPPET_BYTES) return text;
  // The limit counts bytes, so the cut may fall inside a character; the prefix is shortened to
  // whole characters. The ellipsis comes on top and takes 3 bytes in UTF-8, so the result can
  // reach 163 bytes.
  std::string cut(base::whole_utf8_prefix(std::string_view(text).substr(0, SNIPPET_BYTES)));
  return cut + "…";
}

// A stored date that does not parse becomes the default DateTime instead of failing the whole
// read.
base::DateTime parse_added(std::string_view text) { return base::parse_rfc3339(text).value_or(base::DateTime{}); }

// The columns every entry query selects, in this order.
constexpr std::string_view ENTRY_COLUMNS =
    "e.rowid, e.id, e.url, e.title, e.description, e.author, e.added, e.tags, e.content_html, e.in_feed";

// Reads the columns by their position in ENTRY_COLUMNS, so the two must change together. `first`
// is the index of the rowid column, for queries that select something before it.
Found found_from(const sql::Statement& row, int first = 0) {
  Found found;
  Entry& entry = found.entry;
  entry.id = row.text(first + 1);
  entry.url = row.text(first + 2);
  entry.title = row.text(first + 3);
  entry.description = row.text(first + 4);
  entry.author = row.text(first + 5);
  entry.added = parse_added(row.text(first + 6));
  entry.tags = split_tags(row.text(first + 7));
  // NULL means the entry has no copy, which differs from a copy whose HTML is empty. The copy's
  // text is left empty here; callers that need it take it from the index with copy_text_of.
  if (!row.is_null(first + 8)) entry.copy = Copy{std::string(row.text(first + 8)), {}};
  found.in_feed = row.integer(first + 9) != 0;
  return found;
}

// Inserts an entry (row and index) that is not in the archive yet.
std::expected<void, sql::Error> insert_entry(sql::Database& db, const Entry& entry, bool in_feed, bool fetch_pending) {
  // The caller must have a transaction open, as the entry and its index text are two inserts that
  // belong together. It must also have checked that neither the id nor the address is taken.
  auto row = db.prepare(
      "INSERT INTO entry (id, url, title, description, author, added, added_ns, tags, content_html, in_feed, "
      "fetch_pending) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
  if (!row) return std::unexpected(std::move(row.error()));
  const std::string title = clean_text(entry.title);
  const std::string tags = join_tags(entry.tags);
  row->bind(1, clean_text(entry.id));
  row->bind(2, clean_text(entry.url));
  row->bind(3, title);
  row->bind(4, clean_text(entry.description));
  row->bind(5, clean_text(entry.author));
  row->bind(6, base::format_rfc3339(entry.added));
  row->bind(7, nanoseconds_of(entry.added));
  row->bind(8, tags);
  if (entry.copy)
    row->bind(9, clean_text(entry.copy->html));
  else
    row->bind_null(9);
  row->bind(10, std::int64_t{in_feed ? 1 : 0});
  // An entry that comes with a copy is not marked as waiting for a fetch, whatever the caller
  // asked for.
  row->bind(11, std::int64_t{fetch_pending && !entry.copy ? 1 : 0});
  if (auto done = row->run(); !done) return done;
  // last_insert_rowid() ties the index row to the entry row just written, so no other insert may
  // run on this connection between the two.
  auto text = db.prepare("INSERT INTO entry_text (rowid, title, body, tags) VALUES (last_insert_rowid(), ?1, ?2, ?3)");
  if (!text) return std::unexpected(std::move(text.error()));
  text->bind(1, index_form(title));
  text->bind(2, index_form(body_of(entry)));
  text->bind(3, index_form(tags));
  return text->run();
}

// Removes the index row and the entry row, and needs the caller's transaction around both. If only
// the first went, the entry would remain but the queries that join the two tables would no longer
// find it.
std::expected<void, sql::Error> delete_row(sql::Database& db, std::int64_t rowid) {
  auto text = db.prepare("DELETE FROM entry_text WHERE rowid = ?1");
  if (!text) return std::unexpected(std::move(text.error()));
  text->bind(1, rowid);
  if (auto done = text->run(); !done) return done;
  auto row = db.prepare("DELETE FROM entry WHERE rowid = ?1");
  if (!row) return std::unexpected(std::move(row.error()));
  row->bind(1, rowid);
  return row->run();
}

// The rowid of the entry with this value in `column` (id or url), or 0.
std::expected<std::int64_t, sql::Error> rowid_by(sql::Database& db, std::string_view column, std::string_view value) {
  // `column` becomes part of the SQL text, so it must be a fixed name from the code; only `value`
  // is bound. SQLite numbers the rows it inserts from 1, which leaves 0 free to mean that nothing
  // was found.
  auto query = db.prepare(fmt::format("SELECT rowid FROM entry WHERE {} = ?1", column));
  if (!query) return std::unexpected(std::move(query.error()));
  query->bind(1, value);
  auto stepped = query->step();
  if (!stepped) return std::unexpected(std::move(stepped.error()));
  return *stepped == sql::Step::Row ? query->integer(0) : 0;
}

// Reads one entry, with the copy's text from the index, by rowid.
std::expected<std::optional<Found>, sql::Error> read_entry(sql::Database& db, std::string_view where,
                                                           std::string_view value) {
  // `where` is also put into the SQL text and must use ?1 for the value. The join means that an
  // entry without its index row reads as absent.
  auto query = db.prepare(fmt::format("SELECT {}, t.body FROM entry e JOIN entry_text t ON t.rowid = e.rowid WHERE {}",
                                      ENTRY_COLUMNS, where));
  if (!query) return std::unexpected(std::move(query.error()));
  query->bind(1, value);
  auto stepped = query->step();
  if (!stepped) return std::unexpected(std::move(stepped.error()));
  if (*stepped == sql::Step::Done) return std::nullopt;
  Found found = found_from(*query);
  // ENTRY_COLUMNS fills columns 0 to 9, so t.body is column 10. found_from has to run first, since
  // copy_text_of compares with the description and author it sets.
  if (found.entry.copy) found.entry.copy->text = copy_text_of(query->text(10), found.entry);
  return found;
}

}  // namespace

// Read connections, opened as they are first needed and kept for the next search.
class Archive::Readers {
 public:
  Readers(std::filesystem::path path, std::chrono::milliseconds busy_timeout)
      : path_(std::move(path)), busy_timeout_(busy_timeout) {}

  class Lease {
   public:
    Lease(Readers& readers, std::unique_ptr<sql::Database> db) : readers_(&readers), db_(std::move(db)) {}
    // Moving empties the source's db_, so the destructor of a moved-from lease gives nothing back
    // and a connection returns to the pool once. Statements prepared on the connection must be
    // gone before the lease ends, because another thread may take it straight away.
    Lease(Lease&& other) noexcept = default;
    ~Lease() {
      if (db_) readers_->give_back(std::move(db_));
    }
    sql::Database& operator*() { return *db_; }

   private:
    Readers* readers_;
    std::unique_ptr<sql::Database> db_;
  };

  // Waits while MAX_READERS connections exist and none is idle. A thread that already holds a
  // lease and asks for another can therefore wait on itself.
  std::expected<Lease, ArchiveError> take() {
    std::unique_lock lock(mutex_);
    available_.wait(lock, [this] { return !idle_.empty() || opened_ < MAX_READERS; });
    if (!idle_.empty()) {
      auto db = std::move(idle_.back());
      idle_.pop_back();
      return Lease(*this, std::move(db));
    }
    // The connection is counted before it is opened, because opening happens without the lock.
    // Other threads then see the place as taken and cannot go past MAX_READERS in the meantime.
    ++opened_;
    lock.unlock();
    auto db = open_reader(path_, busy_timeout_);
    if (!db) {
      // A failed open gives its place back and wakes one waiter, which may now try to open a
      // connection itself.
      lock.lock();
      --opened_;
      available_.notify_one();
      return std::unexpected(std::move(db.error()));
    }
    return Lease(*this, std::make_unique<sql::Database>(std::move(*db)));
  }

 private:
  void give_back(std::unique_ptr<sql::Database> db) {
    std::lock_guard lock(mutex_);
    idle_.push_back(std::move(db));
    available_.notify_one();
  }

  std::filesystem::path path_;
  std::chrono::milliseconds busy_timeout_;
  std::mutex mutex_;
  std::condition_variable available_;
  std::vector<std::unique_ptr<sql::Database>> idle_;
  // Counts the connections that are leased, idle or being opened, so it does not fall when one is
  // given back.
  std::size_t opened_ = 0;
};

std::expected<std::unique_ptr<Archive>, ArchiveError> Archive::open(const std::filesystem::path& path,
                                                                    std::chrono::milliseconds busy_timeout) {
  // Only the writer is opened here. A read connection that cannot be opened shows up later, as the
  // error of the call that first needed it.
  auto writer = open_writer(path, busy_timeout);
  if (!writer) return std::unexpected(std::move(writer.error()));
  return std::unique_ptr<Archive>(new Archive(path, std::make_unique<sql::Database>(std::move(*writer)),
                                              std::make_unique<Readers>(path, busy_timeout)));
}

// What a feed changes in the archive: the entries it has that were not marked as in the feed
// (each made whole, its id cleaned), and the ids it no longer has.
struct Archive::FeedChange {
  std::vector<Entry> missing;
  std::vector<std::string> gone;
};

// The writer thread: feed changes handed in, written one after the other.
class Archive::Background {
 public:
  struct Job {
    FeedChange change;
    // Runs on the writer thread while busy_ is still set, so it must not call drain or a method
    // that drains: that would wait for the job it is part of. It may be empty.
    std::function<void(const ArchiveError&)> failed;
  };

  // The thread takes no signal: it starts with every one blocked, whatever the process does
  // with them (the service and the import command wait for theirs on a thread of their own).
  explicit Background(Archive& archive) : archive_(archive) {
    sigset_t all;
    sigset_t before;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &before);
    // A new thread inherits the signal mask of the thread that creates it, which is why the mask
    // is changed around this line and then put back for the caller.
    thread_ = std::thread([this] { run(); });
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  }
  ~Background() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

  void hand_in(Job job) {
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
    }
    // The writer thread and those waiting in drain share this condition variable. Waking just one
    // could reach a drainer and leave the job lying, so all are woken.
    changed_.notify_all();
  }
  void drain() {
    std::unique_lock lock(mutex_);
    // An empty queue is not enough: the job being written has already left jobs_, and busy_ stands
    // for it until it is done.
    changed_.wait(lock, [this] { return jobs_.empty() && !busy_; });
  }
  // Whether a write failed since the last call.
  bool take_failure() { return failed_.exchange(false); }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      // What was handed in is written before the thread ends.
      changed_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (jobs_.empty()) return;
      Job job = std::move(jobs_.front());
      jobs_.pop_front();
      busy_ = true;
      // The write runs without the mutex, so further changes can be handed in while the database
      // is busy.
      lock.unlock();
      if (auto written = archive_.write_feed_change(job.change); !written) {
        // Set before busy_ is cleared, so whoever returns from drain and then calls take_failure
        // learns of this job's failure.
        failed_ = true;
        if (job.failed) job.failed(written.error());
      }
      lock.lock();
      busy_ = false;
      changed_.notify_all();
    }
  }

  Archive& archive_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Job> jobs_;
  bool busy_ = false;
  bool stopping_ = false;
  std::atomic<bool> failed_{false};
  std::thread thread_;  // started last, on everything above
};

// The background thread uses writer_ and write_lock_ through the archive, so background_ must be
// made after them and destroyed before them.
Archive::Archive(std::filesystem::path path, std::unique_ptr<sql::Database> writer, std::unique_ptr<Readers> readers)
    : path_(std::move(path)),
      writer_(std::move(writer)),
      in_feed_(std::make_unique<FeedIds>()),
      readers_(std::move(readers)),
      background_(std::make_unique<Background>(*this)) {}

// Defined here because the unique_ptr members need Readers and Background to be complete types
// when they are destroyed.
Archive::~Archive() = default;

std::expected<std::optional<Archive::FeedChange>, ArchiveError> Archive::plan_feed_change(
    std::span<const std::string_view> ids, const std::function<Entry(std::size_t)>& entry_at) {
  // The caller holds state_lock_. After a failed background write the ids in memory are ahead of
  // the database, so they cannot be compared with until they have been read again.
  if (background_->take_failure()) in_feed_known_ = false;
  if (!in_feed_known_) {
    // Read what was committed, once every write handed in is done.
    drain();
    // Taken only after the drain: the writer thread needs this lock to finish its jobs, and
    // waiting for it with the lock held would not end.
    std::lock_guard lock(write_lock_);
    auto query = writer_->prepare("SELECT id FROM entry WHERE in_feed = 1");
    if (!query) return std::unexpected(failure(query.error()));
    std::vector<std::string> marked;
    if (auto read = query->each_row([&] {
          marked.emplace_back(query->text(0));
          return true;
        });
        !read) {
      return std::unexpected(failure(read.error()));
    }
    in_feed_->load(std::move(marked));
    // A job that failed during the drain is already accounted for by the ids just read, so its
    // flag is cleared to spare the next call another reload. No new job can slip in between,
    // because handing in needs state_lock_.
    background_->take_failure();
    in_feed_known_ = true;
  }
  const FeedIds::Diff diff = in_feed_->diff(ids);
  if (diff.missing.empty() && diff.gone.empty()) return std::nullopt;
  FeedChange change;
  change.missing.reserve(diff.missing.size());
  // diff.missing holds positions in `ids`, and entry_at is called for these alone. A feed that has
  // not changed costs only the comparison, without building an entry.
  for (const std::size_t i : diff.missing) {
    Entry entry = entry_at(i);
    // write_feed_change looks this id up as it stands, so it must have the cleaned form that
    // insert_entry stores.
    entry.id = clean_text(ids[i]);
    change.missing.push_back(std::move(entry));
  }
  change.gone = diff.gone;
  // As it will be once the change is written; a failed write has the ids read again.
  in_feed_->apply(ids, diff);
  return change;
}

std::expected<FeedCounts, ArchiveError> Archive::write_feed_change(const FeedChange& change) {
  // Each missing entry takes one of four ways: a known id is marked again, an address held by
  // another entry of the feed is skipped, an address held otherwise is replaced, and the rest are
  // inserted. Ids that are gone lose their mark but stay archived. Everything shares one
  // transaction, whose commit is reached only if every step worked.
  std::lock_guard lock(write_lock_);
  sql::Database& db = *writer_;
  FeedCounts counts;
  auto transaction = sql::Transaction::begin(db);
  if (!transaction) return std::unexpected(failure(transaction.error()));
  auto mark = db.prepare("UPDATE entry SET in_feed = ?2 WHERE id = ?1");
  if (!mark) return std::unexpected(failure(mark.error()));
  for (const Entry& missing : change.missing) {
    auto by_id = rowid_by(db, "id", missing.id);
    if (!by_id) return std::unexpected(failure(by_id.error()));
    if (*by_id != 0) {
      // Archived before (trimmed, or written by hand back into the feed): in the feed again.
      mark->bind(1, missing.id);
      mark->bind(2, std::int64_t{1});
      if (auto done = mark->run(); !done) return std::unexpected(failure(done.error()));
      continue;
    }
    Entry entry = missing;
    auto by_url = rowid_by(db, "url", clean_text(entry.url));
    if (!by_url) return std::unexpected(failure(by_url.error()));
    if (*by_url != 0) {
      auto old = read_entry(db, "e.url = ?1", clean_text(entry.url));
      if (!old) return std::unexpected(failure(old.error()));
      // Two entries of the feed with one address: the first one taken in stands for both (it is
      // marked and does not leave with this change).
      if (*old && (*old)->in_feed &&
          std::find(change.gone.begin(), change.gone.end(), (*old)->entry.id) == change.gone.end()) {
        continue;
      }
      // Put back into the feed under a new id: the new entry replaces the old one, keeping its
      // copy and tags when the new one has none.
      if (*old) {
        if (!entry.copy) entry.copy = std::move((*old)->entry.copy);
        if (entry.tags.empty()) entry.tags = std::move((*old)->entry.tags);
      }
      // The old row goes before the new one is inserted, so one row at a time holds the address.
      // Say the feed swaps id A for B at the same address: A is in change.gone, so B replaces it
      // here. The later update for A matches no row, and the counts are one added and one left.
      if (auto done = delete_row(db, *by_url); !done) return std::unexpected(failure(done.error()));
    }
    if (auto done = insert_entry(db, entry, true, false); !done) return std::unexpected(failure(done.error()));
    ++counts.added;
  }
  for (const auto& id : change.gone) {
    mark->bind(1, id);
    mark->bind(2, std::int64_t{0});
    if (auto done = mark->run(); !done) return std::unexpected(failure(done.error()));
    ++counts.left;
  }
  // Assigning an error destroys the prepared statement, so it is no longer open on the connection
  // when the transaction commits. The error itself is not read.
  mark = std::unexpected(sql::Error{});
  if (auto done = transaction->commit(); !done) return std::unexpected(failure(done.error()));
  return counts;
}

std::expected<FeedCounts, ArchiveError> Archive::take_in_feed(std::span<const std::string_view> ids,
                                                              const std::function<Entry(std::size_t)>& entry_at) {
  std::lock_guard lock(state_lock_);
  auto change = plan_feed_change(ids, entry_at);
  if (!change) return std::unexpected(std::move(change.error()));
  // The plan assumes that the changes handed in before it are in the database, so they must be
  // written before this one, even when there is nothing new to write.
  drain();
  if (!*change) return FeedCounts{};
  auto written = write_feed_change(**change);
  // The ids in memory already include this change, so after a failure they have to be read from
  // the database again.
  if (!written) in_feed_known_ = false;
  return written;
}

void Archive::hand_in_feed(std::span<const std::string_view> ids, const std::function<Entry(std::size_t)>& entry_at,
                           std::function<void(const ArchiveError&)> failed) {
  // Returns without waiting for the write. The lock is held until the job is queued, so jobs are
  // written in the order they were planned, each built on the one before. `failed` is called on
  // this thread if planning fails and on the writer thread if writing does.
  std::lock_guard lock(state_lock_);
  auto change = plan_feed_change(ids, entry_at);
  if (!change) {
    if (failed) failed(change.error());
    return;
  }
  if (*change) background_->hand_in(Background::Job{std::move(**change), std::move(failed)});
}

void Archive::drain() { background_->drain(); }

std::expected<bool, ArchiveError> Archive::remove(std::string_view url) {
  std::lock_guard state(state_lock_);
  // An entry handed in before goes in before it can be taken out.
  drain();
  // Whatever happens, the marked ids are read again: the entry may have been one of them.
  in_feed_known_ = false;
  std::lock_guard lock(write_lock_);
  sql::Database& db = *writer_;
  auto transaction = sql::Transaction::begin(db);
  if (!transaction) return std::unexpected(failure(transaction.error()));
  auto rowid = rowid_by(db, "url", url);
  if (!rowid) return std::unexpected(failure(rowid.error()));
  if (*rowid == 0) return false;
  if (auto done = delete_row(db, *rowid); !done) return std::unexpected(failure(done.error()));
  if (auto done = transaction->commit(); !done) return std::unexpected(failure(done.error()));
  return true;
}

std::expected<InsertCounts, ArchiveError> Archive::insert(std::span<const Entry> entries, FetchPending pending) {
  std::lock_guard lock(write_lock_);
  sql::Database& db = *writer_;
  auto transaction = sql::Transaction::begin(db);
  if (!transaction) return std::unexpected(failure(transaction.error()));
  InsertCounts counts;
  for (const Entry& entry : entries) {
    // The address is looked up first, then the id, and a match on either leaves the stored entry
    // untouched. The lookups see rows inserted earlier in the same transaction, so two new entries
    // with one address count as one inserted and one already there.
    auto by_url = rowid_by(db, "url", clean_text(entry.url));
    if (!by_url) return std::unexpected(failure(by_url.error()));
    auto by_id = *by_url != 0 ? by_url : rowid_by(db, "id", clean_text(entry.id));
    if (!by_id) return std::unexpected(failure(by_id.error()));
    if (*by_id != 0) {
      ++counts.already_there;
      continue;
    }
    if (auto done = insert_entry(db, entry, false, pending == FetchPending::Yes); !done) {
      return std::unexpected(failure(done.error()));
    }
    ++counts.inserted;
  }
  if (auto done = transaction->commit(); !done) return std::unexpected(failure(done.error()));
  return counts;
}

std::expected<std::vector<Entry>, ArchiveError> Archive::pending_fetches(std::size_t limit) {
  // No drain is needed here, because feed changes are inserted without the pending mark and so add
  // nothing to this list.
  auto lease = readers_->take();
  if (!lease) return std::unexpected(std::move(lease.error()));
  auto query = (**lease).prepare(
      fmt::format("SELECT {}, t.body FROM entry e JOIN entry_text t ON t.rowid = e.rowid WHERE e.fetch_pending = 1 "
                  "ORDER BY e.added_ns, e.rowid LIMIT ?1",
                  ENTRY_COLUMNS));
  if (!query) return std::unexpected(failure(query.error()));
  // SQLite takes a negative LIMIT as no limit, and the largest size_t would turn into -1 if it
  // were only cast. It is capped at INT64_MAX instead.
  query->bind(1, static_cast<std::int64_t>(std::min<std::size_t>(limit, INT64_MAX)));
  std::vector<Entry> entries;
  if (auto read = query->each_row([&] {
        entries.push_back(found_from(*query).entry);
        return true;
      });
      !read) {
    return std::unexpected(failure(read.error()));
  }
  return entries;
}

std::expected<void, ArchiveError> Archive::fetched(std::string_view id, const FetchedPage& page) {
  std::lock_guard lock(write_lock_);
  sql::Database& db = *writer_;
  auto transaction = sql::Transaction::begin(db);
  if (!transaction) return std::unexpected(failure(transaction.error()));
  auto old = read_entry(db, "e.id = ?1", id);
  if (!old) return std::unexpected(failure(old.error()));
  // The entry may have been removed, or replaced under a new id, while its page was being fetched.
  // That counts as success and changes nothing.
  if (!*old) return {};
  Entry entry = std::move((*old)->entry);
  // What the entry already says wins over the page; only empty fields are filled.
  const auto fill = [](std::string& field, const std::optional<std::string>& found) {
    if (field.empty() && found) field = *found;
  };
  fill(entry.title, page.title);
  fill(entry.description, page.description);
  fill(entry.author, page.author);
  if (page.copy) entry.copy = page.copy;
  auto rowid = rowid_by(db, "id", id);
  if (!rowid) return std::unexpected(failure(rowid.error()));
  // The entry is deleted and inserted anew so that its row and its index text change together. It
  // keeps its id, date and feed mark, while its rowid may change. Passing false for fetch_pending
  // takes it off the waiting list.
  if (auto done = delete_row(db, *rowid); !done) return std::unexpected(failure(done.error()));
  if (auto done = insert_entry(db, entry, (*old)->in_feed, false); !done) return std::unexpected(failure(done.error()));
  if (auto done = transaction->commit(); !done) return std::unexpected(failure(done.error()));
  return {};
}

std::expected<void, ArchiveError> Archive::fetch_failed(std::string_view id) {
  std::lock_guard lock(write_lock_);
  // The entry stays as it is, without a copy, and pending_fetches no longer returns it.
  auto update = writer_->prepare("UPDATE entry SET fetch_pending = 0 WHERE id = ?1");
  if (!update) return std::unexpected(failure(update.error()));
  update->bind(1, id);
  if (auto done = update->run(); !done) return std::unexpected(failure(done.error()));
  return {};
}

std::expected<SearchPage, ArchiveError> Archive::search(std::string_view query, std::size_t limit, std::size_t offset) {
  // Changes handed in before the search must be visible to it, so it waits for them to be written.
  drain();
  auto lease = readers_->take();
  if (!lease) return std::unexpected(std::move(lease.error()));
  sql::Database& db = **lease;
  const auto expression = match_expression(query);
  const auto to_int = [](std::size_t n) { return static_cast<std::int64_t>(std::min<std::size_t>(n, INT64_MAX)); };
  SearchPage page;

  // Without a match expression the search becomes a list of the whole archive, newest first. The
  // total covers every match and not just the page, whatever limit and offset are.
  std::expected<sql::Statement, sql::Error> count =
      expression ? db.prepare("SELECT count(*) FROM entry_text WHERE entry_text MATCH ?1")
                 : db.prepare("SELECT count(*) FROM entry");
  if (!count) return std::unexpected(failure(count.error()));
  if (expression) count->bind(1, *expression);
  auto counted = count->step();
  if (!counted) return std::unexpected(failure(counted.error()));
  page.total = static_cast<std::size_t>(count->integer(0));

  // Ranked first by the index alone, then only the page's rows are read and given snippets:
  // reading every match's row and snippet before the sort would cost as many as there are.
  std::expected<sql::Statement, sql::Error> ranked =
      expression ? db.prepare(
                       "SELECT rowid FROM entry_text WHERE entry_text MATCH ?1 ORDER BY rank, rowid DESC "
                       "LIMIT ?2 OFFSET ?3")
                 : db.prepare("SELECT rowid FROM entry ORDER BY added_ns DESC, rowid DESC LIMIT ?2 OFFSET ?3");
  if (!ranked) return std::unexpected(failure(ranked.error()));
  if (expression) ranked->bind(1, *expression);
  // The query without words has no ?1 but keeps the numbers ?2 and ?3, so these two binds serve
  // both forms.
  ranked->bind(2, to_int(limit));
  ranked->bind(3, to_int(offset));
  std::vector<std::int64_t> rowids;
  if (auto read = ranked->each_row([&] {
        rowids.push_back(ranked->integer(0));
        return true;
      });
      !read) {
    return std::unexpected(failure(read.error()));
  }
  auto row = db.prepare("SELECT id, title, url, added, in_feed FROM entry WHERE rowid = ?1");
  if (!row) return std::unexpected(failure(row.error()));
  // Column 1 of entry_text is the body, and the empty strings mean that matches are not marked.
  // Without an expression there is no match to centre on, so the start of the body is read and
  // short_text cuts it down.
  std::expected<sql::Statement, sql::Error> snippet =
      expression ? db.prepare(fmt::format("SELECT snippet(entry_text, 1, '', '', '…', {}) FROM entry_text WHERE "
                                          "entry_text MATCH ?1 AND rowid = ?2",
                                          SNIPPET_TOKENS))
                 : db.prepare("SELECT substr(body, 1, 200) FROM entry_text WHERE rowid = ?2");
  if (!snippet) return std::unexpected(failure(snippet.error()));
  for (const std::int64_t rowid : rowids) {
    row->bind(1, rowid);
    auto stepped = row->step();
    if (!stepped) return std::unexpected(failure(stepped.error()));
    // A ranked rowid without an entry row is passed over, so a page can hold fewer entries than
    // the limit allows.
    if (*stepped == sql::Step::Done) {
      row->reset();
      continue;
    }
    Listed listed;
    listed.id = row->text(0);
    listed.title = row->text(1);
    listed.url = row->text(2);
    listed.added = parse_added(row->text(3));
    listed.in_feed = row->integer(4) != 0;
    // Resetting ends the current row and readies the statement for the next rowid, so the columns
    // are read before it.
    row->reset();
    if (expression) snippet->bind(1, *expression);
    snippet->bind(2, rowid);
    auto snipped = snippet->step();
    if (!snipped) return std::unexpected(failure(snipped.error()));
    if (*snipped == sql::Step::Row) listed.snippet = short_text(snippet->text(0));
    snippet->reset();
    page.entries.push_back(std::move(listed));
  }
  return page;
}

std::expected<std::optional<Found>, ArchiveError> Archive::find(std::string_view id) {
  // An entry handed in just before must be found, so pending writes finish first. An unknown id
  // gives an empty optional, not an error.
  drain();
  auto lease = readers_->take();
  if (!lease) return std::unexpected(std::move(lease.error()));
  auto found = read_entry(**lease, "e.id = ?1", id);
  if (!found) return std::unexpected(failure(found.error()));
  return std::move(*found);
}

std::expected<void, ArchiveError> Archive::for_each(const std::function<bool(const Found&)>& each) {
  drain();
  // The lease is held for the whole walk, so `each` runs while one of the MAX_READERS connections
  // is taken. Entries come oldest first, and the rowid settles equal dates.
  auto lease = readers_->take();
  if (!lease) return std::unexpected(std::move(lease.error()));
  sql::Database& db = **lease;
  // One read transaction, so the export is one consistent state of the archive.
  if (auto begun = db.execute("BEGIN"); !begun) return std::unexpected(failure(begun.error()));
  auto query = db.prepare(
      fmt::format("SELECT {}, t.body FROM entry e JOIN entry_text t ON t.rowid = e.rowid ORDER BY e.added_ns, e.rowid",
                  ENTRY_COLUMNS));
  std::expected<void, ArchiveError> result;
  if (!query) {
    result = std::unexpected(failure(query.error()));
  } else if (auto read = query->each_row([&] {
               Found found = found_from(*query);
               if (found.entry.copy) found.entry.copy->text = copy_text_of(query->text(10), found.entry);
               return each(found);
             });
             !read) {
    result = std::unexpected(failure(read.error()));
  }
  // The statement is destroyed before the transaction ends. COMMIT also runs after a failed
  // prepare or read, because the connection goes back to the pool and must not carry an open
  // transaction to its next user.
  query = std::unexpected(sql::Error{});
  (void)db.execute("COMMIT");
  return result;
}

std::expected<std::size_t, ArchiveError> Archive::size() {
  drain();
  auto lease = readers_->take();
  if (!lease) return std::unexpected(std::move(lease.error()));
  auto counted = (**lease).query_integer("SELECT count(*) FROM entry");
  if (!counted) return std::unexpected(failure(counted.error()));
  return static_cast<std::size_t>(*counted);
}

std::expected<std::size_t, ArchiveError> Archive::pending_count() {
  // Feed changes still waiting to be written cannot add pending entries, so unlike size this does
  // not wait for them.
  auto lease = readers_->take();
  if (!lease) return std::unexpected(std::move(lease.error()));
  auto counted = (**lease).query_integer("SELECT count(*) FROM entry WHERE fetch_pending = 1");
  if (!counted) return std::unexpected(failure(counted.error()));
  return static_cast<std::size_t>(*counted);
}

}  // namespace stowlet::archive
