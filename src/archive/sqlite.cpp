/*
 * Wraps SQLite connections and prepared statements in owning objects and lends compiled statements
 * out of a cache that belongs to the connection. Database::prepare takes a kept statement with the
 * same text or compiles one; the Statement owns it until destruction or move assignment gives it
 * back. Statements hold raw pointers to the connection and its cache, so they must be gone before
 * either is. Error messages are copied at once, because SQLite's text belongs to the connection
 * and a later call may replace it.
 */
#include "archive/internal/sqlite.hpp"

#include <unordered_map>
#include <utility>

#include <sqlite3.h>

namespace stowlet::archive::sql {

// Prepared statements not in use, by their SQL text. The texts are the program's own, a few
// dozen at most; past the cap a statement is finalized instead of kept.
class StatementCache {
 public:
  static constexpr std::size_t MAX_KEPT = 64;
  ~StatementCache() {
    for (auto& [sql, statement] : kept_) sqlite3_finalize(statement);
  }
  // The statement leaves the map while in use, so preparing one text twice at the same time gives
  // two statements with separate cursors and bindings.
  sqlite3_stmt* take(const std::string& sql) {
    const auto found = kept_.find(sql);
    if (found == kept_.end()) return nullptr;
    sqlite3_stmt* statement = found->second;
    kept_.erase(found);
    return statement;
  }
  void give_back(std::string sql, sqlite3_stmt* statement) {
    // A statement left on a row would hold its read transaction open while it waits in the cache.
    // Resetting keeps the bindings, so they are cleared separately.
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    // With 64 kept, the next one returned is finalized; nothing already kept is evicted for it.
    if (kept_.size() >= MAX_KEPT) {
      sqlite3_finalize(statement);
      return;
    }
    kept_.emplace(std::move(sql), statement);
  }

 private:
  // A multimap, since two statements of the same text may both come back.
  std::unordered_multimap<std::string, sqlite3_stmt*> kept_;
};

namespace {

// The handle is null when SQLite could not allocate one; the code's generic text then stands in.
Error error_of(sqlite3* db, int code) { return Error{code, db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code)}; }

}  // namespace

Statement::Statement(Statement&& other) noexcept
    : statement_(std::exchange(other.statement_, nullptr)),
      db_(other.db_),
      cache_(other.cache_),
      sql_(std::move(other.sql_)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    release();
    statement_ = std::exchange(other.statement_, nullptr);
    db_ = other.db_;
    cache_ = other.cache_;
    sql_ = std::move(other.sql_);
  }
  return *this;
}

Statement::~Statement() { release(); }

void Statement::release() {
  if (statement_ == nullptr) return;
  if (cache_ != nullptr) {
    cache_->give_back(std::move(sql_), statement_);
  } else {
    sqlite3_finalize(statement_);
  }
  statement_ = nullptr;
}

void Statement::bind(int index, std::string_view text) {
  sqlite3_bind_text64(statement_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

void Statement::bind(int index, std::int64_t value) { sqlite3_bind_int64(statement_, index, value); }

void Statement::bind_null(int index) { sqlite3_bind_null(statement_, index); }

std::expected<Step, Error> Statement::step() {
  const int code = sqlite3_step(statement_);
  if (code == SQLITE_ROW) return Step::Row;
  if (code == SQLITE_DONE) return Step::Done;
  return std::unexpected(error_of(db_, sqlite3_extended_errcode(db_)));
}

std::expected<void, Error> Statement::run() {
  for (;;) {
    auto stepped = step();
    if (!stepped) {
      // step() has already copied the message, so resetting here cannot lose it.
      reset();
      return std::unexpected(std::move(stepped.error()));
    }
    if (*stepped == Step::Done) break;
  }
  reset();
  return {};
}

void Statement::reset() {
  sqlite3_reset(statement_);
  sqlite3_clear_bindings(statement_);
}

// The view points into SQLite's memory and ends with the next step or reset. NULL and an empty
// text both read as empty; is_null tells them apart.
std::string_view Statement::text(int column) const {
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
  if (data == nullptr) return {};
  return {data, static_cast<std::size_t>(sqlite3_column_bytes(statement_, column))};
}

std::int64_t Statement::integer(int column) const { return sqlite3_column_int64(statement_, column); }

bool Statement::is_null(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }

std::expected<Database, Error> Database::open(const std::filesystem::path& path, Mode mode) {
  // NOMUTEX drops the connection's own lock, so two threads must not use one connection at the
  // same time.
  int flags = SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
  switch (mode) {
    case Mode::ReadWriteCreate: flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE; break;
    case Mode::ReadWrite: flags |= SQLITE_OPEN_READWRITE; break;
    case Mode::ReadOnly: flags |= SQLITE_OPEN_READONLY; break;
  }
  sqlite3* db = nullptr;
  const int code = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (code != SQLITE_OK) {
    // A failed open usually still yields a handle: it holds the message, so it is read before the
    // close.
    Error error = error_of(db, code);
    sqlite3_close(db);
    return std::unexpected(std::move(error));
  }
  sqlite3_extended_result_codes(db, 1);
  return Database(db);
}

Database::Database(sqlite3* db) : db_(db), cache_(std::make_unique<StatementCache>()) {}

Database::Database(Database&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), cache_(std::move(other.cache_)) {}

Database& Database::operator=(Database&& other) noexcept {
  if (this != &other) {
    // sqlite3_close refuses while statements remain unfinalized, so the kept ones go first.
    cache_.reset();
    sqlite3_close(db_);
    db_ = std::exchange(other.db_, nullptr);
    cache_ = std::move(other.cache_);
  }
  return *this;
}

// Statements never outlive their database (the Archive's members own both, and statements
// live only within a call), and the kept ones are finalized first, so sqlite3_close succeeds.
Database::~Database() {
  cache_.reset();
  sqlite3_close(db_);
}

std::expected<Statement, Error> Database::prepare(std::string_view sql) {
  std::string text(sql);
  // The exact text is the key: a difference in spacing alone compiles another statement.
  if (sqlite3_stmt* kept = cache_->take(text)) return Statement(kept, db_, cache_.get(), std::move(text));
  sqlite3_stmt* statement = nullptr;
  const int code =
      sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
  if (code != SQLITE_OK) return std::unexpected(error_of(db_, code));
  return Statement(statement, db_, cache_.get(), std::move(text));
}

std::expected<void, Error> Database::execute(const char* sql) {
  char* message = nullptr;
  const int code = sqlite3_exec(db_, sql, nullptr, nullptr, &message);
  if (code != SQLITE_OK) {
    Error error{sqlite3_extended_errcode(db_), message != nullptr ? message : sqlite3_errstr(code)};
    sqlite3_free(message);
    return std::unexpected(std::move(error));
  }
  return {};
}

std::expected<std::int64_t, Error> Database::query_integer(std::string_view sql) {
  auto statement = prepare(sql);
  if (!statement) return std::unexpected(std::move(statement.error()));
  auto stepped = statement->step();
  if (!stepped) return std::unexpected(std::move(stepped.error()));
  return *stepped == Step::Row ? statement->integer(0) : 0;
}

bool Database::read_only() const { return sqlite3_db_readonly(db_, "main") == 1; }

void Database::busy_timeout(int milliseconds) { sqlite3_busy_timeout(db_, milliseconds); }

std::expected<Transaction, Error> Transaction::begin(Database& db) {
  if (auto begun = db.execute("BEGIN IMMEDIATE"); !begun) return std::unexpected(std::move(begun.error()));
  // Moving the temporary into the result nulls its db_, so its destructor sends no ROLLBACK.
  return Transaction(db);
}

Transaction::~Transaction() {
  // The result is ignored: after some errors SQLite has already rolled back, and this then merely
  // fails.
  if (db_ != nullptr) (void)db_->execute("ROLLBACK");
}

std::expected<void, Error> Transaction::commit() {
  auto committed = db_->execute("COMMIT");
  // db_ stays set after a failed COMMIT, so the destructor still rolls back.
  if (!committed) return committed;
  db_ = nullptr;
  return {};
}

}  // namespace stowlet::archive::sql
