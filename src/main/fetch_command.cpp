/*
 * Fetches one page and prints its title and description and, on request, its readable text.
 * run_fetch checks the address, fetches and prints; debug_form quotes and escapes the two optional
 * fields, so that a line break in a title cannot split its line. The readable text is printed
 * unescaped.
 */
#include "main/internal/fetch_command.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>

#include "base/log.hpp"
#include "main/internal/log_target.hpp"
#include "base/utf8.hpp"
#include "main/internal/commands.hpp"
#include "webpage/fetch.hpp"

namespace stowlet::main {
namespace {

// The last range that starts at or before the code point is the only one that can hold it, which
// needs the ranges sorted by `first` and not overlapping.
bool escaped_as_code_point(char32_t code_point) {
  const auto& ranges = detail::DEBUG_ESCAPED_RANGES;
  const auto after =
      std::upper_bound(ranges.begin(), ranges.end(), code_point,
                       [](char32_t value, const detail::CodePointRange& range) { return value < range.first; });
  return after != ranges.begin() && code_point <= std::prev(after)->last;
}

}  // namespace

// Invalid bytes are replaced before the loop, so it decodes valid UTF-8 only; a"b gives
// Some("a\"b").
std::string debug_form(const std::optional<std::string>& value) {
  if (!value) return "None";
  const std::string text = base::is_valid_utf8(*value) ? *value : base::lossy_utf8(*value);
  std::string out = "Some(\"";
  // 8 is the wrapper: six bytes before the text and two after; escapes may still grow the string.
  out.reserve(text.size() + 8);
  for (std::size_t at = 0; at < text.size();) {
    const base::Utf8Sequence sequence = base::decode_utf8(std::string_view(text).substr(at));
    const char32_t code_point = sequence.code_point;
    const std::size_t length = sequence.length;
    switch (code_point) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\0': out += "\\0"; break;
      default:
        if (escaped_as_code_point(code_point)) {
          fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<std::uint32_t>(code_point));
        } else {
          out.append(text, at, length);
        }
    }
    // Moves by bytes, not characters, so `at` stays on the start of a sequence.
    at += length;
  }
  out += "\")";
  return out;
}

int run_fetch(const std::optional<std::string>& url, FetchOutput output, std::FILE* out) {
  // An address that is not UTF-8 is treated like an absent one.
  if (!url || !base::is_valid_utf8(*url)) {
    STOWLET_ERROR(LOG_TARGET, "missing url");
    return 0;
  }
  webpage::FetchOptions options;
  if (output == FetchOutput::Text) options.readable = webpage::Readable::Extract;
  const auto page = webpage::fetch_page(*url, options);
  if (page) {
    fmt::print(out, "title: {}\ndescription: {}\n", debug_form(page->title), debug_form(page->description));
    if (output == FetchOutput::Text) {
      if (page->readable) {
        fmt::print(out, "text:\n{}\n", page->readable->text);
      } else {
        fmt::print(out, "text: None\n");
      }
    }
  } else {
    fmt::print(out, "unable to fetch page: {}\n", page.error().text());
  }
  std::fflush(out);
  return 0;
}

}  // namespace stowlet::main
