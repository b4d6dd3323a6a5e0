// Timestamps for log lines. RFC 3339 with offsets for the feed lives in rfc3339.hpp, HTTP-dates
// in http_date.hpp.
#pragma once

#include <chrono>
#include <string>

namespace stowlet::base {

// YYYY-MM-DDTHH:MM:SSZ in UTC, the fraction of the second dropped.
[[nodiscard]] std::string format_log_timestamp(std::chrono::system_clock::time_point now);

}  // namespace stowlet::base
