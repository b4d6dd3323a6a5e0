#include "base/rfc3339.hpp"

#include <array>
#include <limits>

#include "base/ascii.hpp"

namespace stowlet::base {
namespace {

using std::chrono::days;
using Nanoseconds = std::chrono::nanoseconds;
using Seconds = std::chrono::seconds;

constexpr std::int64_t NANOS_PER_SECOND = 1'000'000'000;

// The value of `count` digits at `text[at]`, or -1 when any of them is not a digit.
int digits(std::string_view text, std::size_t at, std::size_t count) {
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (!is_digit(text[i])) return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// Writes the last `width` decimal digits of `value` at `at`, zero-padded; returns their end.
char* put_digits(char* at, std::int64_t value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    at[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return at + width;
}

// YYYY-MM-DDTHH:MM:SS.nnnnnnnnn+hh:mm
constexpr std::size_t MAX_FORMATTED_LENGTH = 35;

}  // namespace

DateTime DateTime::from(std::chrono::sys_time<Nanoseconds> instant) {
  const auto whole = std::chrono::floor<Seconds>(instant);
  return {whole, static_cast<std::uint32_t>((instant - whole).count()), 0};
}

std::strong_ordering compare_instants(const DateTime& a, const DateTime& b) {
  if (auto order = a.seconds <=> b.seconds; order != 0) return order;
  return a.nanoseconds <=> b.nanoseconds;
}

Nanoseconds elapsed_since(const DateTime& then, std::chrono::sys_time<Nanoseconds> now) {
  const DateTime current = DateTime::from(now);
  // Whole seconds of the difference, then the nanoseconds; both fit in 64 bits for years
  // 0000 to 9999, and only the product with 10^9 needs the saturation.
  std::int64_t whole = (current.seconds - then.seconds).count();
  std::int64_t fraction = static_cast<std::int64_t>(current.nanoseconds) - static_cast<std::int64_t>(then.nanoseconds);
  if (fraction < 0) {
    fraction += NANOS_PER_SECOND;
    whole -= 1;
  }
  constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
  if (whole > (max - fraction) / NANOS_PER_SECOND) return Nanoseconds{max};
  if (whole < min / NANOS_PER_SECOND) return Nanoseconds{min};
  return Nanoseconds{whole * NANOS_PER_SECOND + fraction};
}

std::optional<DateTime> parse_rfc3339(std::string_view text) {
  // full-date "T" partial-time time-offset (RFC 3339 section 5.6).
  if (text.size() < 20) return std::nullopt;
  if (text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != 't') || text[13] != ':' || text[16] != ':') {
    return std::nullopt;
  }
  const int year = digits(text, 0, 4);
  const int month = digits(text, 5, 2);
  const int day = digits(text, 8, 2);
  const int hour = digits(text, 11, 2);
  const int minute = digits(text, 14, 2);
  const int second = digits(text, 17, 2);
  if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0) return std::nullopt;
  if (hour > 23 || minute > 59 || second > 60) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                                         std::chrono::day{static_cast<unsigned>(day)}};
  if (!date.ok()) return std::nullopt;

  std::size_t at = 19;
  std::uint32_t fraction = 0;
  if (text[at] == '.') {
    ++at;
    const std::size_t first = at;
    std::uint32_t scale = 100'000'000;
    while (at < text.size() && is_digit(text[at])) {
      fraction += static_cast<std::uint32_t>(text[at] - '0') * scale;
      scale /= 10;
      ++at;
    }
    if (at == first) return std::nullopt;
  }
  if (at >= text.size()) return std::nullopt;

  int offset = 0;
  if (text[at] == 'Z' || text[at] == 'z') {
    ++at;
  } else if (text[at] == '+' || text[at] == '-') {
    if (text.size() - at != 6 || text[at + 3] != ':') return std::nullopt;
    const int offset_hours = digits(text, at + 1, 2);
    const int offset_minutes = digits(text, at + 4, 2);
    if (offset_hours < 0 || offset_minutes < 0 || offset_hours > 23 || offset_minutes > 59) {
      return std::nullopt;
    }
    offset = (offset_hours * 60 + offset_minutes) * (text[at] == '-' ? -1 : 1);
    at += 6;
  } else {
    return std::nullopt;
  }
  if (at != text.size()) return std::nullopt;

  // A leap second (second 60) has no instant of its own here; it becomes the next second. On
  // the last second of 9999 that would be a year of five digits, which no date-time can be
  // written with, so the text is refused rather than read as a date that writes back wrong.
  const auto local = std::chrono::sys_days{date}.time_since_epoch() + std::chrono::hours{hour} +
                     std::chrono::minutes{minute} + Seconds{second};
  constexpr auto LAST_DAY = std::chrono::sys_days{std::chrono::year{9999} / 12 / 31};
  if (local >= LAST_DAY.time_since_epoch() + std::chrono::days{1}) return std::nullopt;
  const auto utc = local - std::chrono::minutes{offset};
  return DateTime{std::chrono::sys_seconds{std::chrono::duration_cast<Seconds>(utc)}, fraction, offset};
}

void append_rfc3339(std::string& out, const DateTime& date_time) {
  const auto local = date_time.seconds + std::chrono::minutes{date_time.offset_minutes};
  const auto day_start = std::chrono::floor<days>(local);
  const std::chrono::year_month_day date{day_start};
  const std::chrono::hh_mm_ss time{local - day_start};

  // Built in place and appended once: the writer formats two dates for every entry.
  std::array<char, MAX_FORMATTED_LENGTH> buffer;
  char* at = buffer.data();
  at = put_digits(at, static_cast<int>(date.year()), 4);
  *at++ = '-';
  at = put_digits(at, static_cast<unsigned>(date.month()), 2);
  *at++ = '-';
  at = put_digits(at, static_cast<unsigned>(date.day()), 2);
  *at++ = 'T';
  at = put_digits(at, time.hours().count(), 2);
  *at++ = ':';
  at = put_digits(at, time.minutes().count(), 2);
  *at++ = ':';
  at = put_digits(at, time.seconds().count(), 2);

  const std::uint32_t nanos = date_time.nanoseconds;
  if (nanos != 0) {
    *at++ = '.';
    if (nanos % 1'000'000 == 0) {
      at = put_digits(at, nanos / 1'000'000, 3);
    } else if (nanos % 1'000 == 0) {
      at = put_digits(at, nanos / 1'000, 6);
    } else {
      at = put_digits(at, nanos, 9);
    }
  }

  const int offset = date_time.offset_minutes;
  const int magnitude = offset < 0 ? -offset : offset;
  *at++ = offset < 0 ? '-' : '+';
  at = put_digits(at, magnitude / 60, 2);
  *at++ = ':';
  at = put_digits(at, magnitude % 60, 2);
  out.append(buffer.data(), static_cast<std::size_t>(at - buffer.data()));
}

std::string format_rfc3339(const DateTime& date_time) {
  std::string out;
  out.reserve(MAX_FORMATTED_LENGTH);
  append_rfc3339(out, date_time);
  return out;
}

}  // namespace stowlet::base
