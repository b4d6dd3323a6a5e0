// Reading the files other tools export (and stowlet's own export) into archive entries. Each
// reader is a pure function of the file's bytes: it hands every entry it reads, and every
// record it cannot take, to a sink, in file order, and never fails as a whole. The format is
// found from the content, never from the file's name.
//
//   const auto format = detect_format(bytes);
//   if (format) read_entries(*format, bytes, {.now = import_time}, sink);
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/entry.hpp"
#include "base/rfc3339.hpp"

namespace stowlet::archive {

enum class Format {
  PocketCsv,         // title,url,time_added,tags,status
  PocketHtml,        // Pocket's older export: <a href time_added tags> lists
  InstapaperCsv,     // URL,Title,Selection,Folder,Timestamp
  Bookmarks,         // the Netscape bookmark file browsers read and write
  OmnivoreMetadata,  // Omnivore's metadata_*.json: a JSON array of saved items
  Wallabag,          // Wallabag's JSON export: a JSON array of entries with their content
  JsonLines,         // stowlet's own export: one JSON object per line
};

// "Pocket CSV", "Netscape bookmarks", ...: for messages.
[[nodiscard]] std::string_view format_name(Format format);

// The format of a file from its first bytes (a UTF-8 byte order mark is passed over). Empty
// when it is none of them.
[[nodiscard]] std::optional<Format> detect_format(std::string_view bytes);

// Bounds on what one record may bring in. A title, description or author is cut, as a title
// offered with a link is, to MAX_TEXT_SIZE bytes of whole UTF-8 characters.
inline constexpr std::size_t MAX_TEXT_SIZE = 64 * 1024;
// Longer addresses are invalid.
inline constexpr std::size_t MAX_ADDRESS_SIZE = 8 * 1024;
// Tags of one entry beyond this many are dropped, and so is a tag longer than MAX_TAG_SIZE.
inline constexpr std::size_t MAX_TAGS = 64;
inline constexpr std::size_t MAX_TAG_SIZE = 256;
// Of a bookmark's folders, the innermost this many become its tags.
inline constexpr std::size_t MAX_FOLDER_TAGS = 16;
// A CSV field longer than this makes its row invalid.
inline constexpr std::size_t MAX_CSV_FIELD_SIZE = 4 * 1024 * 1024;
// Article HTML an export carries (Wallabag's content), before it is cleaned into a copy; a
// longer text is cut here.
inline constexpr std::size_t MAX_IMPORTED_HTML_SIZE = 8 * 1024 * 1024;

struct ImportedEntry {
  // No id unless the file gave one (stowlet's own export); added is the import time when the
  // file had no readable date for the entry, and `undated` says so.
  Entry entry;
  bool undated = false;
  // The page's article HTML as the file holds it, not yet cleaned: it becomes the copy.
  std::optional<std::string> article_html;
  // Omnivore: the item's slug, which names its content file (content/{slug}.html).
  std::string content_name;
};

// A record that was not taken, or a file that could not be read at all (place 0).
struct Problem {
  // The physical line (from 1; a CSV header is line 1) for CSV and HTML, the record's place
  // (from 1) for JSON; 0 for the file as a whole.
  std::size_t place = 0;
  std::string why;
  friend bool operator==(const Problem&, const Problem&) = default;
};

struct ImportSink {
  std::function<void(ImportedEntry)> entry;
  std::function<void(Problem)> problem;
};

struct ReadOptions {
  // The time of the import: the date of every undated entry, and the latest date taken.
  base::DateTime now;
};

// Reads `bytes` as `format`. Memory grows with the largest record, not with the file; time
// with the file's size (and not with its nesting).
void read_entries(Format format, std::string_view bytes, const ReadOptions& options, const ImportSink& sink);

// read_entries into vectors: for tests and small files.
struct ReadResult {
  std::vector<ImportedEntry> entries;
  std::vector<Problem> problems;
};
[[nodiscard]] ReadResult read_all(Format format, std::string_view bytes, const ReadOptions& options);

}  // namespace stowlet::archive
