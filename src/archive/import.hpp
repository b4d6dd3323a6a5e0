// Taking files of other tools (and stowlet's own export) into the archive: each file's format
// found from its content, its records read (import_formats.hpp), new ids given, article HTML
// cleaned into readable copies, and the entries inserted a batch at a time, each batch in one
// transaction, so that an import stopped at any point leaves only whole entries. Every record
// that is not taken is reported as "NAME:N: why" (or "NAME: why" for a whole file), in order.
//
//   Import import(archive, {.pending = FetchPending::Yes, .now = now, .report = print_line});
//   if (auto done = import.add_files(paths); !done) ...     // the archive failed
//   summary_line(import.counts());
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <map>
#include <vector>

#include "archive/archive.hpp"
#include "archive/import_formats.hpp"
#include "base/random.hpp"
#include "base/rfc3339.hpp"

namespace stowlet::archive {

// The largest file an import reads; a larger one is refused with this limit in the message.
inline constexpr std::uint64_t MAX_IMPORT_FILE_SIZE = std::uint64_t{1} << 30;
// Entries inserted in one transaction.
inline constexpr std::size_t INSERT_BATCH = 500;

struct ImportCounts {
  std::size_t imported = 0;
  std::size_t already_there = 0;
  std::size_t invalid = 0;  // records not taken, and files not read
  std::size_t undated = 0;  // of the imported: dated with the import's time
  std::size_t fetched = 0;
  std::size_t failed_to_fetch = 0;
  friend bool operator==(const ImportCounts&, const ImportCounts&) = default;
};

// "Imported 12, already there 3, invalid 2, undated 0, fetched 10, failed to fetch 2"
[[nodiscard]] std::string summary_line(const ImportCounts& counts);

struct ImportSettings {
  // Whether the imported entries without a copy wait for a fetch of their page.
  FetchPending pending = FetchPending::No;
  // The import's time.
  base::DateTime now;
  // Where the ids of new entries come from (tests give their own).
  base::ByteSource random = base::random_bytes;
  // Each problem's line, without a line break.
  std::function<void(std::string_view)> report;
};

class Import {
 public:
  Import(Archive& archive, ImportSettings settings);

  // One file's bytes; `name` stands for it in the problems. Fails only when the archive does
  // (what was inserted before stays).
  [[nodiscard]] std::expected<void, ArchiveError> add_bytes(std::string_view name, std::string_view bytes);
  // Files, in order, each read whole under MAX_IMPORT_FILE_SIZE. An HTML file of no format of
  // its own whose name is the slug of an Omnivore item read from these files (content/SLUG.html)
  // is that item's article. Files that cannot be read are reported and counted as invalid.
  [[nodiscard]] std::expected<void, ArchiveError> add_files(std::span<const std::filesystem::path> paths);

  [[nodiscard]] const ImportCounts& counts() const { return counts_; }

 private:
  [[nodiscard]] std::expected<void, ArchiveError> read_file(std::string_view name, Format format,
                                                            std::string_view bytes);
  [[nodiscard]] std::expected<void, ArchiveError> flush();
  void report(std::string_view name, const Problem& problem);
  // The entry as it goes into the archive: an id, the copy made from the article's HTML.
  [[nodiscard]] std::expected<Entry, ArchiveError> finished(ImportedEntry imported);

  Archive& archive_;
  ImportSettings settings_;
  ImportCounts counts_;
  // Entries read and not yet inserted, apart by whether they have a date of their own.
  std::vector<Entry> dated_;
  std::vector<Entry> undated_;
  // Omnivore's content files among the paths, by slug, and the slugs their items named.
  std::map<std::string, std::filesystem::path> content_files_;
  std::map<std::string, bool> content_used_;
};

}  // namespace stowlet::archive
