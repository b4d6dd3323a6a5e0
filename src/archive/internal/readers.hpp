// The readers behind read_entries, one per kind of file, and the tests detect_format runs.
#pragma once

#include <optional>
#include <string_view>

#include "archive/import_formats.hpp"

namespace stowlet::archive {

// CSV: Pocket's and Instapaper's, told apart by their header's column names.
struct CsvKind {
  Format format;
  char separator;  // ',' as both tools write it; ';' when a spreadsheet saved it so
};
[[nodiscard]] std::optional<CsvKind> csv_kind(std::string_view bytes);
void read_csv_export(Format format, std::string_view bytes, const ReadOptions& options, const ImportSink& sink);

// The Netscape bookmark file, and Pocket's older HTML export, which is a bookmark list of the
// same shape without folders.
void read_bookmarks(Format format, std::string_view bytes, const ReadOptions& options, const ImportSink& sink);

// JSON: what the first record holds tells the three apart.
[[nodiscard]] std::optional<Format> json_kind(std::string_view bytes);
void read_omnivore(std::string_view bytes, const ReadOptions& options, const ImportSink& sink);
void read_wallabag(std::string_view bytes, const ReadOptions& options, const ImportSink& sink);
void read_json_lines(std::string_view bytes, const ReadOptions& options, const ImportSink& sink);

}  // namespace stowlet::archive
