/*
 * Formats a clock reading as a UTC timestamp in whole seconds, split into calendar date and time
 * since midnight.
 */
#include "base/internal/time_format.hpp"

#include <fmt/format.h>

namespace stowlet::base {

std::string format_log_timestamp(std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  const auto seconds = floor<std::chrono::seconds>(now);
  // Flooring rounds down before 1970 too, so the time of day is never negative.
  const auto days = floor<std::chrono::days>(seconds);
  const year_month_day date{days};
  const hh_mm_ss time{seconds - days};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), time.hours().count(),
                     time.minutes().count(), time.seconds().count());
}

}  // namespace stowlet::base
