#include "archive/internal/schema.hpp"

#include <array>
#include <string>

#include <fmt/format.h>
#include <sqlite3.h>

namespace stowlet::archive {
namespace {

// Migrations in order: MIGRATIONS[n] takes user_version n to n + 1, in the same transaction
// that writes the new version.
constexpr std::array<const char*, SCHEMA_VERSION> MIGRATIONS = {
    // 0 -> 1: entries and their search index. The index holds the texts as the tokenizer reads
    // them (search_text.hpp's index_form) and is the only place the plain text is kept. The
    // copy comes last in its row, so that reading the other columns never reads through it.
    R"sql(
CREATE TABLE entry (
  rowid INTEGER PRIMARY KEY,
  id TEXT NOT NULL UNIQUE,
  url TEXT NOT NULL UNIQUE,
  added_ns INTEGER NOT NULL,
  in_feed INTEGER NOT NULL,
  fetch_pending INTEGER NOT NULL,
  added TEXT NOT NULL,
  title TEXT NOT NULL,
  description TEXT NOT NULL,
  author TEXT NOT NULL,
  tags TEXT NOT NULL,
  content_html TEXT
);
CREATE INDEX entry_by_added ON entry (added_ns);
CREATE INDEX entry_in_feed ON entry (id) WHERE in_feed = 1;
CREATE INDEX entry_fetch_pending ON entry (added_ns) WHERE fetch_pending = 1;
CREATE VIRTUAL TABLE entry_text USING fts5 (
  title, body, tags, tokenize = 'unicode61 remove_diacritics 2', prefix = '2 3');
INSERT INTO entry_text (entry_text, rank) VALUES ('rank', 'bm25(10.0, 1.0, 4.0)');
)sql",
};

// The path is named by whoever reports the error.
ArchiveError refused(const std::filesystem::path&, std::string_view why) { return ArchiveError{std::string(why)}; }

ArchiveError refused(const std::filesystem::path& path, const sql::Error& error) {
  return refused(path, error.message);
}

std::expected<void, sql::Error> migrate(sql::Database& db, std::int64_t from) {
  for (std::int64_t version = from; version < SCHEMA_VERSION; ++version) {
    auto transaction = sql::Transaction::begin(db);
    if (!transaction) return std::unexpected(std::move(transaction.error()));
    if (auto done = db.execute(MIGRATIONS[static_cast<std::size_t>(version)]); !done) return done;
    const std::string stamp =
        fmt::format("PRAGMA application_id = {}; PRAGMA user_version = {};", APPLICATION_ID, version + 1);
    if (auto done = db.execute(stamp.c_str()); !done) return done;
    if (auto done = transaction->commit(); !done) return done;
  }
  return {};
}

}  // namespace

std::expected<sql::Database, ArchiveError> open_writer(const std::filesystem::path& path,
                                                       std::chrono::milliseconds busy_timeout) {
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) return std::unexpected(refused(path, "is a directory"));
  auto db = sql::Database::open(path, sql::Database::Mode::ReadWriteCreate);
  if (!db) return std::unexpected(refused(path, db.error()));
  db->busy_timeout(static_cast<int>(busy_timeout.count()));
  // Reading the header is the first access: a file that is not SQLite fails here, unchanged.
  const auto application = db->query_integer("PRAGMA application_id");
  if (!application) return std::unexpected(refused(path, application.error()));
  const auto version = db->query_integer("PRAGMA user_version");
  if (!version) return std::unexpected(refused(path, version.error()));
  const auto tables = db->query_integer("SELECT count(*) FROM sqlite_schema");
  if (!tables) return std::unexpected(refused(path, tables.error()));
  const bool empty = *application == 0 && *version == 0 && *tables == 0;
  if (!empty && *application != APPLICATION_ID) {
    return std::unexpected(refused(path, "not an archive (an SQLite database of another program)"));
  }
  if (*version > SCHEMA_VERSION) {
    return std::unexpected(refused(
        path, fmt::format("archive version {} is newer than this program knows ({})", *version, SCHEMA_VERSION)));
  }
  if (db->read_only()) return std::unexpected(refused(path, "the file may only be read"));
  // WAL lets searches read while an add writes; FULL syncs every commit, so an answered add's
  // archive write survives a power cut.
  {
    auto mode = db->prepare("PRAGMA journal_mode = WAL");
    if (!mode) return std::unexpected(refused(path, mode.error()));
    if (auto stepped = mode->step(); !stepped) return std::unexpected(refused(path, stepped.error()));
    if (mode->text(0) != "wal") return std::unexpected(refused(path, "the database cannot use a write-ahead log"));
  }
  if (auto done = db->execute("PRAGMA synchronous = FULL; PRAGMA foreign_keys = ON;"); !done) {
    return std::unexpected(refused(path, done.error()));
  }
  if (auto migrated = migrate(*db, *version); !migrated) return std::unexpected(refused(path, migrated.error()));
  return std::move(*db);
}

std::expected<sql::Database, ArchiveError> open_reader(const std::filesystem::path& path,
                                                       std::chrono::milliseconds busy_timeout) {
  auto db = sql::Database::open(path, sql::Database::Mode::ReadWrite);
  if (!db) return std::unexpected(refused(path, db.error()));
  db->busy_timeout(static_cast<int>(busy_timeout.count()));
  if (auto done = db->execute("PRAGMA query_only = ON"); !done) return std::unexpected(refused(path, done.error()));
  return std::move(*db);
}

}  // namespace stowlet::archive
