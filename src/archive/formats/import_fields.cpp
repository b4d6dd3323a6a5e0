/*
 * Turns the raw texts that the format readers cut from an export into the checked values of an
 * entry. An address can fail, with a message the reader sends on as a problem; texts are cut to
 * size, unfit tags are dropped silently, and an unusable date becomes the import time, marked
 * undated. Readers take the address first, pass it with a date to imported(), then fill in texts
 * and tags. Nothing is kept between calls, so the functions may be called in any order.
 */
#include "archive/internal/import_fields.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "base/ascii.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"

namespace stowlet::archive {
namespace {

// Counted in bytes, not characters.
constexpr std::size_t SHOWN_SIZE = 80;

// The whole trimmed text must be digits: "12.5", "-5", "+5" and "12abc" give nothing, and neither
// does a number too large for 64 bits.
std::optional<std::uint64_t> decimal(std::string_view text) {
  text = base::trim_ascii(text);
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

ImportedDate undated(const base::DateTime& now) { return {now, true}; }

// Dates at 1970-01-01T00:00:00Z or before it are what a tool writes for "unknown".
ImportedDate date_from_instant(std::chrono::sys_time<std::chrono::nanoseconds> instant, const base::DateTime& now) {
  const base::DateTime date = base::DateTime::from(instant);
  // A date later than now is refused too; one equal to now is kept.
  if (date.seconds.time_since_epoch().count() <= 0 || base::compare_instants(date, now) > 0) return undated(now);
  return {date, false};
}

}  // namespace

std::expected<std::string, std::string> take_address(std::string_view text) {
  text = base::trim_ascii(text);
  if (text.empty()) return std::unexpected("No address");
  // Checked before parsing, so an overlong text is neither parsed nor quoted in the message.
  if (text.size() > MAX_ADDRESS_SIZE) {
    return std::unexpected("Address longer than " + std::to_string(MAX_ADDRESS_SIZE) + " bytes");
  }
  // RFC 3986 section 3 "URI": a scheme, a fragment allowed, relative references refused.
  const auto parsed = boost::urls::parse_uri(text);
  // "example.com/a" fails here, as it has no scheme.
  if (!parsed) return std::unexpected("Not an absolute address: " + shown(text));
  boost::urls::url url(*parsed);
  url.normalize_scheme();
  if ((url.scheme_id() != boost::urls::scheme::http && url.scheme_id() != boost::urls::scheme::https) ||
      url.encoded_host().empty()) {
    return std::unexpected("Not an http or https address: " + shown(text));
  }
  return std::string(url.buffer());
}

std::string take_text(std::string_view text) {
  // Cut first, at a bound with room for what the line ends and bad bytes change, so that a
  // huge field costs no more than a short one.
  const std::string_view head = text.substr(0, std::min(text.size(), 2 * MAX_TEXT_SIZE));
  std::string clean = base::normalize_newlines(base::is_valid_utf8(head) ? std::string(head) : base::lossy_utf8(head));
  // Trimmed before the final cut, so that leading white space does not use up the size allowed.
  const std::string_view trimmed = base::trim_unicode_white_space(base::whole_utf8_prefix(clean));
  // The cut may fall inside a multi-byte character; the partial one is dropped, so the result can
  // be a few bytes under the limit.
  return std::string(base::whole_utf8_prefix(trimmed.substr(0, std::min(trimmed.size(), MAX_TEXT_SIZE))));
}

void add_tag(std::vector<std::string>& tags, std::string_view tag) {
  // A first, loose bound, with room for white space and bad bytes, that avoids converting a huge
  // text. The exact limit applies after trimming.
  if (tags.size() >= MAX_TAGS || tag.size() > 4 * MAX_TAG_SIZE) return;
  const std::string text = base::is_valid_utf8(tag) ? std::string(tag) : base::lossy_utf8(tag);
  const std::string_view trimmed = base::trim_unicode_white_space(text);
  if (trimmed.empty() || trimmed.size() > MAX_TAG_SIZE) return;
  // Compared byte for byte, so "News" and "news" are two tags.
  if (std::find(tags.begin(), tags.end(), trimmed) != tags.end()) return;
  tags.emplace_back(trimmed);
}

void add_tags(std::vector<std::string>& tags, std::string_view list, char separator) {
  while (!list.empty() && tags.size() < MAX_TAGS) {
    // With no separator left, find gives npos and the rest of the list is the last piece. The
    // empty piece in "a,,b" is dropped by add_tag.
    const std::size_t end = std::min(list.find(separator), list.size());
    add_tag(tags, list.substr(0, end));
    list.remove_prefix(std::min(end + 1, list.size()));
  }
}

// A missing column arrives as an empty text and so comes out undated.
ImportedDate date_from_seconds(std::string_view text, const base::DateTime& now) {
  const auto seconds = decimal(text);
  // Past the year 9999 nothing is a date (and the sum below could overflow).
  constexpr std::uint64_t LAST_SECOND = 253402300799;
  if (!seconds || *seconds > LAST_SECOND) return undated(now);
  return date_from_instant(std::chrono::sys_seconds(std::chrono::seconds(*seconds)), now);
}

ImportedDate date_from_epoch_count(std::string_view text, const base::DateTime& now) {
  const auto count = decimal(text);
  if (!count) return undated(now);
  // 10^11 seconds is past the year 5000: such a count is in milliseconds, or finer.
  constexpr std::uint64_t SECONDS_LIMIT = 100'000'000'000;
  constexpr std::uint64_t NANOSECONDS = 1'000'000'000;
  // Goes up by thousands until the count is plausible as seconds: 1700000000000 is too large at 1,
  // and at 1000 gives 1700000000, so it was in milliseconds.
  std::uint64_t per_second = 1;
  while (*count / per_second >= SECONDS_LIMIT && per_second < NANOSECONDS) per_second *= 1000;
  const std::uint64_t seconds = *count / per_second;
  if (seconds >= SECONDS_LIMIT) return undated(now);
  // The remainder is scaled to nanoseconds: for 1700000000123 it is 123, times 1000000, which is
  // 123 milliseconds.
  const auto instant = std::chrono::sys_seconds(std::chrono::seconds(seconds)) +
                       std::chrono::nanoseconds((*count % per_second) * (NANOSECONDS / per_second));
  return date_from_instant(instant, now);
}

ImportedDate date_from_rfc3339(std::string_view text, const base::DateTime& now) {
  text = base::trim_ascii(text);
  auto date = base::parse_rfc3339(text);
  // Second try for an offset without its colon: "+0200" at the end becomes "+02:00".
  if (!date && text.size() > 5 && (text[text.size() - 5] == '+' || text[text.size() - 5] == '-')) {
    std::string with_colon(text);
    with_colon.insert(with_colon.size() - 2, ":");
    date = base::parse_rfc3339(with_colon);
  }
  if (!date || date->seconds.time_since_epoch().count() <= 0 || base::compare_instants(*date, now) > 0) {
    return undated(now);
  }
  return {*date, false};
}

std::string shown(std::string_view text) {
  // The partial character at the cut is removed before bad bytes are replaced, or the cut itself
  // would show as a replacement character.
  const std::string valid =
      base::lossy_utf8(base::whole_utf8_prefix(text.substr(0, std::min(text.size(), SHOWN_SIZE))));
  std::string out;
  out.reserve(valid.size());
  for (std::size_t at = 0; at < valid.size();) {
    const base::Utf8Sequence sequence = base::decode_utf8(std::string_view(valid).substr(at));
    const char32_t c = sequence.code_point;
    // Control characters, line breaks among them, are replaced, so a quoted address stays on one
    // line of a message.
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) {
      out += base::REPLACEMENT_UTF8;
    } else {
      out.append(valid, at, sequence.length);
    }
    at += sequence.length;
  }
  // Tests the size of the original text, since replacements change the length of the output.
  if (text.size() > SHOWN_SIZE) out += "…";
  return out;
}

ImportedEntry imported(std::string url, ImportedDate date) {
  ImportedEntry imported;
  imported.entry.url = std::move(url);
  imported.entry.added = date.added;
  imported.undated = date.undated;
  return imported;
}

}  // namespace stowlet::archive
