/*
 * Tells the format of an import file from its content and hands the file to the reader for a given
 * format. Detection looks at the first character after any byte order mark and white space: a
 * bracket or brace leads to the JSON check, "<" to a search for bookmark marks, and the rest to
 * the CSV header check. Reading does not detect, so the caller passes the format in. Entries and
 * problems go to a sink as they are found, or into two lists through read_all.
 */
#include "archive/import_formats.hpp"

#include <algorithm>

#include "archive/internal/readers.hpp"
#include "base/ascii.hpp"

namespace stowlet::archive {
namespace {

// Detection reads no further than this into the file for a bookmark file's marks.
constexpr std::size_t HTML_WINDOW = 64 * 1024;

// Only the text is lowered, so a needle with a capital letter would never match.
bool contains_ignoring_case(std::string_view text, std::string_view lower_needle) {
  const auto found = std::search(text.begin(), text.end(), lower_needle.begin(), lower_needle.end(),
                                 [](char a, char b) { return base::ascii_lower(a) == b; });
  return found != text.end();
}

}  // namespace

std::string_view format_name(Format format) {
  switch (format) {
    case Format::PocketCsv: return "Pocket CSV";
    case Format::PocketHtml: return "Pocket HTML";
    case Format::InstapaperCsv: return "Instapaper CSV";
    case Format::Bookmarks: return "Netscape bookmarks";
    case Format::OmnivoreMetadata: return "Omnivore metadata";
    case Format::Wallabag: return "Wallabag JSON";
    case Format::JsonLines: return "stowlet JSON lines";
  }
  return {};
}

std::optional<Format> detect_format(std::string_view bytes) {
  std::string_view text = bytes.starts_with("\xEF\xBB\xBF") ? bytes.substr(3) : bytes;
  while (!text.empty() && base::is_html_space(text.front())) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  if (text.front() == '[' || text.front() == '{') return json_kind(text);
  if (text.front() == '<') {
    const std::string_view window = text.substr(0, std::min(text.size(), HTML_WINDOW));
    if (contains_ignoring_case(window, "<!doctype netscape-bookmark-file")) return Format::Bookmarks;
    // Tried before the bare list below, so a list whose links carry time_added counts as Pocket's.
    if (contains_ignoring_case(window, "<title>pocket export</title>") ||
        contains_ignoring_case(window, " time_added=")) {
      return Format::PocketHtml;
    }
    // Tools that leave the declaration out still write the list.
    if (contains_ignoring_case(window, "<dt><a ") && contains_ignoring_case(window, "<dl")) return Format::Bookmarks;
    return std::nullopt;
  }
  // The last resort: plain text counts as CSV only if its header names a known export.
  if (const auto csv = csv_kind(text)) return csv->format;
  return std::nullopt;
}

void read_entries(Format format, std::string_view bytes, const ReadOptions& options, const ImportSink& sink) {
  switch (format) {
    case Format::PocketCsv:
    case Format::InstapaperCsv: read_csv_export(format, bytes, options, sink); return;
    case Format::PocketHtml:
    case Format::Bookmarks: read_bookmarks(format, bytes, options, sink); return;
    case Format::OmnivoreMetadata: read_omnivore(bytes, options, sink); return;
    case Format::Wallabag: read_wallabag(bytes, options, sink); return;
    case Format::JsonLines: read_json_lines(bytes, options, sink); return;
  }
}

ReadResult read_all(Format format, std::string_view bytes, const ReadOptions& options) {
  ReadResult result;
  // The lambdas fill the local result by reference, which works because read_entries is done with
  // the sink when it returns. Each list keeps the order of the file, but the order between an
  // entry and a problem is lost.
  read_entries(format, bytes, options,
               {[&](ImportedEntry entry) { result.entries.push_back(std::move(entry)); },
                [&](Problem problem) { result.problems.push_back(std::move(problem)); }});
  return result;
}

}  // namespace stowlet::archive
