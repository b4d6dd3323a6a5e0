// HTTP-dates (RFC 9110 section 5.6.7): written in the IMF-fixdate form, read in all three forms
// a recipient must accept (IMF-fixdate, the obsolete RFC 850 form and the asctime form).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace stowlet::base {

// "Sun, 06 Nov 1994 08:49:37 GMT": the instant in UTC, the fraction of the second dropped.
[[nodiscard]] std::string format_http_date(std::chrono::system_clock::time_point instant);
// The same for whole seconds, which reach every year an HTTP-date can name (1970 to 9999);
// system_clock's nanoseconds end in 2262.
[[nodiscard]] std::string format_http_date(std::chrono::sys_seconds instant);

// The HTTP-date of the last second asked for, kept until another one is asked: for a text that
// stays the same over many answers (the current second, a file's date).
class HttpDateText {
 public:
  [[nodiscard]] const std::string& of(std::chrono::sys_seconds second);

 private:
  std::chrono::sys_seconds second_{};
  std::string text_;
};

// The instant an HTTP-date names, in whole seconds. Surrounding ASCII white space is ignored.
// Returns nothing for any other text: non-ASCII bytes, a form that matches none of the three,
// a year outside 1970 to 9999, or a month, day (checked against the month), hour, minute or
// second out of range. In the RFC 850 form a two-digit year below 70 means 20xx, else 19xx.
// The day name must be a valid one but is not checked against the date.
[[nodiscard]] std::optional<std::chrono::sys_seconds> parse_http_date(std::string_view text);

}  // namespace stowlet::base
