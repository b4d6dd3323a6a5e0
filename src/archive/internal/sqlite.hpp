// A thin RAII layer over SQLite's C API: a connection, a prepared statement with bound values
// and typed columns, and a transaction that rolls back unless committed. Errors are SQLite's
// result code with its message; nothing throws. A statement goes back to its connection when
// it is destroyed, reset, and the next prepare of the same text takes it again instead of
// compiling it anew.
//
//   auto db = Database::open(path, Database::Mode::ReadWriteCreate);
//   auto statement = db->prepare("SELECT title FROM entry WHERE id = ?1");
//   statement->bind(1, id);
//   while (*statement->step() == Step::Row) use(statement->text(0));
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

struct sqlite3;
struct sqlite3_stmt;

namespace stowlet::archive::sql {

class StatementCache;

struct Error {
  int code = 0;  // SQLite's primary or extended result code
  std::string message;
};

enum class Step { Row, Done };

class Statement {
 public:
  Statement(Statement&&) noexcept;
  Statement& operator=(Statement&&) noexcept;
  ~Statement();

  // Parameters are numbered from 1. Texts are copied by SQLite (SQLITE_TRANSIENT).
  void bind(int index, std::string_view text);
  void bind(int index, std::int64_t value);
  void bind_null(int index);
  [[nodiscard]] std::expected<Step, Error> step();
  // Runs the statement to its end, ignoring rows.
  [[nodiscard]] std::expected<void, Error> run();
  // Steps through the rows, calling each() at every one (its columns readable there) until it
  // returns false or the rows end.
  template <class Each>
  [[nodiscard]] std::expected<void, Error> each_row(Each&& each) {
    for (;;) {
      auto stepped = step();
      if (!stepped) return std::unexpected(std::move(stepped.error()));
      if (*stepped == Step::Done || !each()) return {};
    }
  }
  // Clears the bindings and makes the statement ready to run again.
  void reset();

  // Columns are numbered from 0; valid after step() gave Row.
  [[nodiscard]] std::string_view text(int column) const;
  [[nodiscard]] std::int64_t integer(int column) const;
  [[nodiscard]] bool is_null(int column) const;

 private:
  friend class Database;
  // Gives the statement back to the cache (or finalizes it); leaves this one empty.
  void release();
  Statement(sqlite3_stmt* statement, sqlite3* db, StatementCache* cache, std::string sql)
      : statement_(statement), db_(db), cache_(cache), sql_(std::move(sql)) {}
  sqlite3_stmt* statement_;
  sqlite3* db_;
  StatementCache* cache_;
  std::string sql_;
};

class Database {
 public:
  enum class Mode { ReadWriteCreate, ReadWrite, ReadOnly };
  // Opens (creating when the mode allows) without touching the file's content: SQLite reads
  // the header only when the first statement runs.
  [[nodiscard]] static std::expected<Database, Error> open(const std::filesystem::path& path, Mode mode);

  Database(Database&&) noexcept;
  Database& operator=(Database&&) noexcept;
  ~Database();

  [[nodiscard]] std::expected<Statement, Error> prepare(std::string_view sql);
  // Runs one or more statements that take no parameters.
  [[nodiscard]] std::expected<void, Error> execute(const char* sql);
  // The first column of the first row of a query, as an integer (0 when there is no row).
  [[nodiscard]] std::expected<std::int64_t, Error> query_integer(std::string_view sql);
  // Whether SQLite opened the file for reading only (for example a read-only file).
  [[nodiscard]] bool read_only() const;
  void busy_timeout(int milliseconds);

 private:
  explicit Database(sqlite3* db);
  sqlite3* db_;
  // Last, so that it is finalized before the connection closes; on the heap, so that
  // statements keep finding it when the Database moves.
  std::unique_ptr<StatementCache> cache_;
};

// BEGIN IMMEDIATE (the write lock at once, so a busy database is seen before any work) and a
// ROLLBACK on destruction unless commit() succeeded.
class Transaction {
 public:
  [[nodiscard]] static std::expected<Transaction, Error> begin(Database& db);
  Transaction(Transaction&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();
  [[nodiscard]] std::expected<void, Error> commit();

 private:
  explicit Transaction(Database& db) : db_(&db) {}
  Database* db_;
};

}  // namespace stowlet::archive::sql
