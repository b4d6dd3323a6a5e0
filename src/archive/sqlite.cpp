#include "archive/internal/sqlite.hpp"

#include <utility>

#include <sqlite3.h>

namespace stowlet::archive::sql {
namespace {

Error error_of(sqlite3* db, int code) { return Error{code, db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code)}; }

}  // namespace

Statement::Statement(Statement&& other) noexcept
    : statement_(std::exchange(other.statement_, nullptr)), db_(other.db_) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    sqlite3_finalize(statement_);
    statement_ = std::exchange(other.statement_, nullptr);
    db_ = other.db_;
  }
  return *this;
}

Statement::~Statement() { sqlite3_finalize(statement_); }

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

std::string_view Statement::text(int column) const {
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
  if (data == nullptr) return {};
  return {data, static_cast<std::size_t>(sqlite3_column_bytes(statement_, column))};
}

std::int64_t Statement::integer(int column) const { return sqlite3_column_int64(statement_, column); }

bool Statement::is_null(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }

std::expected<Database, Error> Database::open(const std::filesystem::path& path, Mode mode) {
  int flags = SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
  switch (mode) {
    case Mode::ReadWriteCreate: flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE; break;
    case Mode::ReadWrite: flags |= SQLITE_OPEN_READWRITE; break;
    case Mode::ReadOnly: flags |= SQLITE_OPEN_READONLY; break;
  }
  sqlite3* db = nullptr;
  const int code = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (code != SQLITE_OK) {
    Error error = error_of(db, code);
    sqlite3_close(db);
    return std::unexpected(std::move(error));
  }
  sqlite3_extended_result_codes(db, 1);
  return Database(db);
}

Database::Database(Database&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Database& Database::operator=(Database&& other) noexcept {
  if (this != &other) {
    sqlite3_close(db_);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

// Every statement is finalized before its database (Statements never outlive the Archive
// members that own both), so sqlite3_close succeeds.
Database::~Database() { sqlite3_close(db_); }

std::expected<Statement, Error> Database::prepare(std::string_view sql) {
  sqlite3_stmt* statement = nullptr;
  const int code =
      sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
  if (code != SQLITE_OK) return std::unexpected(error_of(db_, code));
  return Statement(statement, db_);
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
  return Transaction(db);
}

Transaction::~Transaction() {
  if (db_ != nullptr) (void)db_->execute("ROLLBACK");
}

std::expected<void, Error> Transaction::commit() {
  auto committed = db_->execute("COMMIT");
  if (!committed) return committed;
  db_ = nullptr;
  return {};
}

}  // namespace stowlet::archive::sql
