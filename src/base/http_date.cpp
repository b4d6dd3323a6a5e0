/*
 * Writes instants as IMF-fixdate text and reads three textual forms back into whole UTC seconds.
 * parse_http_date trims its input and tries one reader after another; each checks separators at
 * fixed offsets, then fills a Fields. The readers check shape alone, so ranges and the calendar
 * are checked once, at the end, for whichever form matched. HttpDateText keeps the last text it
 * formatted.
 */
#include "base/http_date.hpp"

#include <array>
#include <cstddef>

#include <fmt/format.h>

#include "base/ascii.hpp"

namespace stowlet::base {
namespace {

// Starts at Sunday because format_http_date indexes it with weekday::c_encoding(), where Sunday is
// 0.
constexpr std::array<std::string_view, 7> SHORT_DAYS = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> LONG_DAYS = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> MONTHS = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Numbers as read, not yet checked for range: a reader may return day 99 or hour 77 here.
struct Fields {
  int year = 0;
  unsigned month = 0;
  unsigned day = 0;
  unsigned hour = 0;
  unsigned minute = 0;
  unsigned second = 0;
};

// Reads exactly `count` decimal digits at `at`; the names of RFC 9110 are all case-sensitive.
std::optional<unsigned> digits(std::string_view text, std::size_t at, std::size_t count) {
  if (at + count > text.size()) return std::nullopt;
  unsigned value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (!is_digit(text[i])) return std::nullopt;
    value = value * 10 + static_cast<unsigned>(text[i] - '0');
  }
  return value;
}

bool is_day_name(std::string_view name, const std::array<std::string_view, 7>& names) {
  for (const auto candidate : names) {
    if (name == candidate) return true;
  }
  return false;
}

std::optional<unsigned> month_number(std::string_view name) {
  for (std::size_t i = 0; i < MONTHS.size(); ++i) {
    if (name == MONTHS[i]) return static_cast<unsigned>(i + 1);
  }
  return std::nullopt;
}

// time-of-day = hour ":" minute ":" second, each two digits.
bool read_time(std::string_view text, std::size_t at, Fields& fields) {
  if (at + 8 > text.size() || text[at + 2] != ':' || text[at + 5] != ':') return false;
  const auto hour = digits(text, at, 2);
  const auto minute = digits(text, at + 3, 2);
  const auto second = digits(text, at + 6, 2);
  if (!hour || !minute || !second) return false;
  fields.hour = *hour;
  fields.minute = *minute;
  fields.second = *second;
  return true;
}

// IMF-fixdate = day-name "," SP 2DIGIT SP month SP 4DIGIT SP time-of-day SP "GMT"
std::optional<Fields> read_imf_fixdate(std::string_view text) {
  // The size test runs first and makes the fixed indexes valid. In "Sun, 06 Nov 1994 08:49:37 GMT"
  // the day starts at 5, the month at 8, the year at 12 and the time at 17.
  if (text.size() != 29 || text[3] != ',' || text[4] != ' ' || text[7] != ' ' || text[11] != ' ' || text[16] != ' ' ||
      text.substr(25) != " GMT") {
    return std::nullopt;
  }
  if (!is_day_name(text.substr(0, 3), SHORT_DAYS)) return std::nullopt;
  Fields fields;
  const auto day = digits(text, 5, 2);
  const auto month = month_number(text.substr(8, 3));
  const auto year = digits(text, 12, 4);
  if (!day || !month || !year || !read_time(text, 17, fields)) return std::nullopt;
  fields.day = *day;
  fields.month = *month;
  fields.year = static_cast<int>(*year);
  return fields;
}

// rfc850-date = day-name-l "," SP 2DIGIT "-" month "-" 2DIGIT SP time-of-day SP "GMT"
std::optional<Fields> read_rfc850_date(std::string_view text) {
  // Long day names differ in length, so offsets count from the comma: the rest, such as "
  // 06-Nov-94 08:49:37 GMT", is 23 bytes whatever the day.
  const auto comma = text.find(',');
  if (comma == std::string_view::npos || !is_day_name(text.substr(0, comma), LONG_DAYS)) return std::nullopt;
  const auto rest = text.substr(comma + 1);
  if (rest.size() != 23 || rest[0] != ' ' || rest[3] != '-' || rest[7] != '-' || rest[10] != ' ' ||
      rest.substr(19) != " GMT") {
    return std::nullopt;
  }
  Fields fields;
  const auto day = digits(rest, 1, 2);
  const auto month = month_number(rest.substr(4, 3));
  const auto year = digits(rest, 8, 2);
  if (!day || !month || !year || !read_time(rest, 11, fields)) return std::nullopt;
  fields.day = *day;
  fields.month = *month;
  // 94 gives 1994, 70 gives 1970 and 69 gives 2069.
  fields.year = static_cast<int>(*year < 70 ? 2000 + *year : 1900 + *year);
  return fields;
}

// asctime-date = day-name SP month SP ( 2DIGIT / ( SP DIGIT ) ) SP time-of-day SP 4DIGIT
std::optional<Fields> read_asctime_date(std::string_view text) {
  if (text.size() != 24 || text[3] != ' ' || text[7] != ' ' || text[10] != ' ' || text[19] != ' ') {
    return std::nullopt;
  }
  if (!is_day_name(text.substr(0, 3), SHORT_DAYS)) return std::nullopt;
  Fields fields;
  const auto month = month_number(text.substr(4, 3));
  // A day below 10 may be padded with a space or a zero: " 6" and "06" both read as 6.
  const auto day = text[8] == ' ' ? digits(text, 9, 1) : digits(text, 8, 2);
  const auto year = digits(text, 20, 4);
  if (!day || !month || !year || !read_time(text, 11, fields)) return std::nullopt;
  fields.day = *day;
  fields.month = *month;
  fields.year = static_cast<int>(*year);
  return fields;
}

}  // namespace

std::string format_http_date(std::chrono::system_clock::time_point instant) {
  // floor rounds towards the past even before 1970, where a plain cast would move half a second
  // before the epoch up to it.
  return format_http_date(std::chrono::floor<std::chrono::seconds>(instant));
}

std::string format_http_date(std::chrono::sys_seconds seconds) {
  using namespace std::chrono;
  // Midnight at or before the instant, so the remainder given to hh_mm_ss is never negative.
  const auto days = floor<std::chrono::days>(seconds);
  const year_month_day date{days};
  const hh_mm_ss time{seconds - days};
  const weekday day_of_week{days};
  return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT", SHORT_DAYS[day_of_week.c_encoding()],
                     static_cast<unsigned>(date.day()), MONTHS[static_cast<unsigned>(date.month()) - 1],
                     static_cast<int>(date.year()), time.hours().count(), time.minutes().count(),
                     time.seconds().count());
}

const std::string& HttpDateText::of(std::chrono::sys_seconds second) {
  // second_ starts at the epoch, so only the empty text makes a first request for the epoch get
  // formatted. A new second overwrites text_, and with it what earlier returned references show.
  if (text_.empty() || second != second_) {
    second_ = second;
    text_ = format_http_date(second);
  }
  return text_;
}

std::optional<std::chrono::sys_seconds> parse_http_date(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
  }
  text = trim_ascii(text);
  // No text fits two readers: they take exactly 29 bytes, at least 30 (six for "Monday", the comma
  // and 23 more) and exactly 24.
  auto fields = read_imf_fixdate(text);
  if (!fields) fields = read_rfc850_date(text);
  if (!fields) fields = read_asctime_date(text);
  if (!fields) return std::nullopt;

  using namespace std::chrono;
  if (fields->year < 1970 || fields->year > 9999 || fields->hour > 23 || fields->minute > 59 || fields->second > 59) {
    return std::nullopt;
  }
  const year_month_day date{year{fields->year}, month{fields->month}, day{fields->day}};
  // Refuses days the month lacks, such as 0, 31 April or 29 February 1995.
  if (!date.ok()) return std::nullopt;
  return sys_days{date} + hours{fields->hour} + minutes{fields->minute} + std::chrono::seconds{fields->second};
}

}  // namespace stowlet::base
