// Pocket's CSV (title,url,time_added,tags,status) and Instapaper's (URL,Title,Selection,
// Folder,Timestamp). Columns are found by their header names, in any order and any case;
// columns neither tool writes are passed over.
#include <array>
#include <string>

#include "archive/internal/csv.hpp"
#include "archive/internal/import_fields.hpp"
#include "archive/internal/readers.hpp"
#include "base/ascii.hpp"

namespace stowlet::archive {
namespace {

// Larger than the index of a field in a record, so an absent column can go straight to field(),
// which then gives an empty text. Only url is checked against it by name, since no entry can do
// without an address.
constexpr std::size_t NO_COLUMN = static_cast<std::size_t>(-1);

// The header's columns, lower-cased.
std::vector<std::string> header_names(const CsvRecord& header) {
  std::vector<std::string> names;
  // Trimmed as well, so a header cell like " Time_Added " still matches "time_added".
  for (const auto& field : header.fields) names.push_back(base::ascii_lowercase(base::trim_ascii(field)));
  return names;
}

// The name must be given in lower case, as header_names leaves the columns. If two columns share a
// name, the first one wins.
std::size_t column(const std::vector<std::string>& names, std::string_view name) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return i;
  }
  return NO_COLUMN;
}

std::optional<Format> kind_of(const std::vector<std::string>& names) {
  const auto has = [&](std::string_view name) { return column(names, name) != NO_COLUMN; };
  // One telling column is enough, or three common ones together: "url,tags,status" is Pocket's
  // even with no time_added. Pocket is tried first, so a header that fits both counts as Pocket's.
  if (has("time_added") || (has("url") && has("status") && has("tags"))) return Format::PocketCsv;
  if (has("selection") || (has("url") && has("folder") && has("timestamp"))) return Format::InstapaperCsv;
  return std::nullopt;
}

// The view points into the record and is good only while that record lives. A row shorter than the
// header gives empty texts for its last columns.
std::string_view field(const CsvRecord& record, std::size_t index) {
  return index < record.fields.size() ? std::string_view(record.fields[index]) : std::string_view();
}

// Instapaper's own folders: where an article is, not what it is about.
bool is_instapaper_place(std::string_view folder) {
  constexpr std::array<std::string_view, 3> PLACES = {"unread", "archive", "starred"};
  const std::string lower = base::ascii_lowercase(base::trim_ascii(folder));
  for (const auto place : PLACES) {
    if (lower == place) return true;
  }
  return false;
}

std::string_view without_bom(std::string_view bytes) {
  return bytes.starts_with("\xEF\xBB\xBF") ? bytes.substr(3) : bytes;
}

}  // namespace

std::optional<CsvKind> csv_kind(std::string_view bytes) {
  // A wrong separator mostly leaves the header as one field: "url;title;time_added" read with
  // commas has a single field, is passed over, and matches on the semicolon round.
  for (const char separator : {',', ';', '\t'}) {
    // Detection needs the header names alone, so the lower field limit keeps a huge first field
    // from being copied whole.
    CsvReader reader(without_bom(bytes), separator, MAX_TEXT_SIZE);
    const auto header = reader.next();
    if (!header || header->fields.size() < 2) continue;
    if (const auto format = kind_of(header_names(*header))) return CsvKind{*format, separator};
  }
  return std::nullopt;
}

void read_csv_export(Format format, std::string_view bytes, const ReadOptions& options, const ImportSink& sink) {
  // Run again only to learn the separator. When no kind is recognized the file is still read as
  // commas, and the format the caller gave decides the columns.
  const auto kind = csv_kind(bytes);
  if (kind && kind->separator != ',') {
    const std::string separator = kind->separator == ';' ? "semicolons" : "tabs";
    sink.problem({1, "Fields separated by " + separator + ", not commas: save the file as comma-separated CSV"});
    return;
  }
  CsvReader reader(without_bom(bytes));
  const auto header = reader.next();
  if (!header) {
    sink.problem({1, "No header line"});
    return;
  }
  const auto names = header_names(*header);
  const std::size_t url = column(names, "url");
  if (url == NO_COLUMN) {
    sink.problem({1, "No url column"});
    return;
  }
  const bool pocket = format == Format::PocketCsv;
  const std::size_t title = column(names, "title");
  // From here on the two tools share one path: "tags" holds Pocket's tag list or Instapaper's
  // single folder name.
  const std::size_t date = column(names, pocket ? "time_added" : "timestamp");
  const std::size_t tags = column(names, pocket ? "tags" : "folder");
  const std::size_t selection = pocket ? NO_COLUMN : column(names, "selection");

  while (auto record = reader.next()) {
    // Checked before anything is used, because the reader has cut the field at its limit. A bad
    // record costs one problem and the loop goes on with the next.
    if (record->oversized) {
      sink.problem({record->line, "Field longer than " + std::to_string(MAX_CSV_FIELD_SIZE / (1024 * 1024)) + " MiB"});
      continue;
    }
    if (url >= record->fields.size()) {
      sink.problem({record->line, "Only " + std::to_string(record->fields.size()) + " of the header's " +
                                      std::to_string(names.size()) + " columns, no url"});
      continue;
    }
    auto address = take_address(field(*record, url));
    if (!address) {
      sink.problem({record->line, std::move(address.error())});
      continue;
    }
    ImportedEntry entry = imported(std::move(*address), date_from_seconds(field(*record, date), options.now));
    entry.entry.title = take_text(field(*record, title));
    if (pocket) {
      // Pocket joins tags with a bar: "news|to read" gives two tags.
      add_tags(entry.entry.tags, field(*record, tags), '|');
    } else {
      entry.entry.description = take_text(field(*record, selection));
      // The folder "Archive" adds no tag, while "Cooking" becomes one.
      if (!is_instapaper_place(field(*record, tags))) add_tag(entry.entry.tags, field(*record, tags));
    }
    sink.entry(std::move(entry));
  }
  // next() ends the loop in the same way for the end of the file and for an open quote; this tells
  // them apart. The line is the one the quote opened on.
  if (const auto line = reader.unclosed()) sink.problem({*line, "Quoted field not closed before the end of the file"});
}

}  // namespace stowlet::archive
