// The field rules every import reader shares: what counts as an address, how texts are cut and
// tags gathered, and how each format's date becomes the entry's time.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/import_formats.hpp"
#include "base/rfc3339.hpp"

namespace stowlet::archive {

// An absolute http or https URI (RFC 3986) with a host, at most MAX_ADDRESS_SIZE bytes, ASCII
// white space around it trimmed and its scheme lower-cased, as an added link's is. The error
// is the problem's text.
[[nodiscard]] std::expected<std::string, std::string> take_address(std::string_view text);

// The text as valid UTF-8 (bad bytes as U+FFFD), line ends as LF, white space around it
// trimmed, cut to MAX_TEXT_SIZE bytes of whole characters.
[[nodiscard]] std::string take_text(std::string_view text);

// Adds a tag (trimmed, valid UTF-8) unless it is empty, too long, already there, or the entry
// has MAX_TAGS.
void add_tag(std::vector<std::string>& tags, std::string_view tag);
// Adds each piece of `list` between separators.
void add_tags(std::vector<std::string>& tags, std::string_view list, char separator);

// A date, or the import time when there is none worth keeping.
struct ImportedDate {
  base::DateTime added;
  bool undated = false;
};

// Seconds since 1970 in decimal digits. Not a number, not after 1970, or later than `now`:
// `now`, undated.
[[nodiscard]] ImportedDate date_from_seconds(std::string_view text, const base::DateTime& now);
// The same for a count that may be in seconds, milliseconds or microseconds, as bookmark files
// of different tools write it: a value too large for seconds is taken in the next finer unit.
[[nodiscard]] ImportedDate date_from_epoch_count(std::string_view text, const base::DateTime& now);
// An RFC 3339 date-time; also with an offset written without its colon (+0200), as ISO 8601
// allows. Anything else, or later than `now`: `now`, undated.
[[nodiscard]] ImportedDate date_from_rfc3339(std::string_view text, const base::DateTime& now);

// The problem's text shows a piece of the file: at most 80 bytes of it, as valid UTF-8, with
// control characters shown as U+FFFD, so that a line on the terminal stays one line.
[[nodiscard]] std::string shown(std::string_view text);

// The ImportedEntry of a record that has an address; `title` etc. already taken.
[[nodiscard]] ImportedEntry imported(std::string url, ImportedDate date);

}  // namespace stowlet::archive
