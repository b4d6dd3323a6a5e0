// RFC 3339 date-times with their numeric offset, as the feed file holds them: a strict parser
// and the writer's fixed form (fraction of 0, 3, 6 or 9 digits, offset "+00:00" never "Z").
// The instant is kept as whole seconds plus nanoseconds, so every year from 0000 to 9999 fits.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace stowlet::base {

struct DateTime {
  std::chrono::sys_seconds seconds{};  // the instant's whole seconds since 1970-01-01T00:00:00Z
  std::uint32_t nanoseconds = 0;       // 0 to 999999999
  std::int32_t offset_minutes = 0;     // the UTC offset the date-time is shown with

  // The instant with offset zero. Exact for every instant the clock type can hold.
  [[nodiscard]] static DateTime from(std::chrono::sys_time<std::chrono::nanoseconds> instant);

  // Equal only when instant and offset are both equal.
  friend bool operator==(const DateTime&, const DateTime&) = default;
};

// Orders by the instant alone; the offset plays no part.
[[nodiscard]] std::strong_ordering compare_instants(const DateTime& a, const DateTime& b);

// now - then, at nanosecond precision, saturated to the range of std::chrono::nanoseconds.
[[nodiscard]] std::chrono::nanoseconds elapsed_since(const DateTime& then,
                                                     std::chrono::sys_time<std::chrono::nanoseconds> now);

// Parses the date-time production of RFC 3339 section 5.6: "T"/"t" between date and time,
// "Z"/"z" or a +hh:mm/-hh:mm offset, a fraction of any length (digits after the ninth are
// dropped), days checked against the month, second 60 read as the following second. Returns
// nothing for anything else, surrounding white space included.
[[nodiscard]] std::optional<DateTime> parse_rfc3339(std::string_view text);

// YYYY-MM-DDTHH:MM:SS, then no fraction when the nanoseconds are zero, else "." and 3, 6 or 9
// digits (the fewest that are exact), then the offset as +hh:mm or -hh:mm.
[[nodiscard]] std::string format_rfc3339(const DateTime& date_time);
void append_rfc3339(std::string& out, const DateTime& date_time);

}  // namespace stowlet::base
