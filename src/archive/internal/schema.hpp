// The archive database's schema, the checks that a file is an archive, and the migrations
// that bring an older archive to the schema this program writes.
#pragma once

#include <expected>
#include <filesystem>

#include "archive/archive.hpp"
#include "archive/internal/sqlite.hpp"

namespace stowlet::archive {

// "STOW" in the database header's application id: what tells an archive from any other
// SQLite database.
inline constexpr std::int64_t APPLICATION_ID = 0x53544f57;

// The connection that writes: checked, migrated, in WAL mode with synchronous FULL.
[[nodiscard]] std::expected<sql::Database, ArchiveError> open_writer(const std::filesystem::path& path,
                                                                     std::chrono::milliseconds busy_timeout);
// A connection for reading beside the writer, on an archive open_writer has checked.
[[nodiscard]] std::expected<sql::Database, ArchiveError> open_reader(const std::filesystem::path& path,
                                                                     std::chrono::milliseconds busy_timeout);

}  // namespace stowlet::archive
