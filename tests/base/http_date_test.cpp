/*
 * Holds format_http_date and parse_http_date to fixed instants, then to each other. The accepted
 * spellings must all give the one instant RFC_EXAMPLE, while refused ones must give nullopt and
 * not some nearby date.
 */
#include "base/http_date.hpp"

#include <gtest/gtest.h>

namespace stowlet::base {
namespace {

using namespace std::chrono;

constexpr sys_seconds RFC_EXAMPLE = sys_days{1994y / November / 6} + 8h + 49min + 37s;

TEST(HttpDate, FormatsImfFixdate) {
  // The fraction is cut, not rounded: rounding 37.999 s would print 08:49:38.
  EXPECT_EQ(format_http_date(RFC_EXAMPLE + 999ms), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(format_http_date(system_clock::time_point{}), "Thu, 01 Jan 1970 00:00:00 GMT");
  EXPECT_EQ(format_http_date(sys_days{2024y / February / 29} + 23h + 59min + 59s), "Thu, 29 Feb 2024 23:59:59 GMT");
  // Beyond the nanosecond clock's range (2262), up to the last date that can be read.
  const sys_seconds last = sys_days{9999y / December / 31} + 23h + 59min + 59s;
  EXPECT_EQ(format_http_date(last), "Fri, 31 Dec 9999 23:59:59 GMT");
  EXPECT_EQ(parse_http_date(format_http_date(last)), last);
}

// Besides the fixed-length form, the parser takes the one with a full day name and two-digit year
// and the one that pads the day with a space. Spaces and tabs around the text are skipped.
TEST(HttpDate, ReadsTheThreeForms) {
  const struct {
    int line;
    const char* text;
  } cases[] = {
      {__LINE__, "Sun, 06 Nov 1994 08:49:37 GMT"},
      {__LINE__, "Sunday, 06-Nov-94 08:49:37 GMT"},
      {__LINE__, "Sun Nov  6 08:49:37 1994"},
      {__LINE__, "  Sun, 06 Nov 1994 08:49:37 GMT\t"},
      // The day name is not checked against the date.
      {__LINE__, "Mon, 06 Nov 1994 08:49:37 GMT"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.line);
    EXPECT_EQ(parse_http_date(row.text), RFC_EXAMPLE);
  }
}

// 70 reads as 1970 and 69 as 2069. The day name has no say in this: 31 December 2069 is a Tuesday,
// yet Friday is accepted.
TEST(HttpDate, TwoDigitYearsPivotAtSeventy) {
  EXPECT_EQ(parse_http_date("Thursday, 01-Jan-70 00:00:00 GMT"), sys_seconds{});
  EXPECT_EQ(parse_http_date("Friday, 31-Dec-69 23:59:59 GMT"), sys_days{2069y / December / 31} + 23h + 59min + 59s);
}

// Names are case-sensitive, one space separates the parts, and each form keeps its own shape, so a
// short day name with a hyphenated date fails. Dates must exist in the calendar, years before 1970
// are refused, and so is second 60. The no-break space at one row's end is not skipped as a space
// would be.
TEST(HttpDate, RefusesEverythingElse) {
  const struct {
    int line;
    const char* text;
  } cases[] = {
      {__LINE__, ""},
      {__LINE__, "yesterday"},
      {__LINE__, "Sun, 06 Nov 1994 08:49:37 UTC"},
      {__LINE__, "sun, 06 Nov 1994 08:49:37 GMT"},
      {__LINE__, "Sun, 06 nov 1994 08:49:37 GMT"},
      {__LINE__, "Sun, 6 Nov 1994 08:49:37 GMT"},
      {__LINE__, "Sun,  06 Nov 1994 08:49:37 GMT"},
      {__LINE__, "Sun, 06 Nov 1994 08:49 GMT"},
      {__LINE__, "Sun, 06 Nov 1969 23:59:59 GMT"},
      {__LINE__, "Sun, 31 Dec 10000 23:59:59 GMT"},
      {__LINE__, "Sun, 32 Nov 1994 08:49:37 GMT"},
      {__LINE__, "Sun, 31 Nov 1994 08:49:37 GMT"},
      {__LINE__, "Sun, 29 Feb 1995 08:49:37 GMT"},
      {__LINE__, "Sun, 00 Nov 1994 08:49:37 GMT"},
      {__LINE__, "Sun, 06 Nov 1994 24:00:00 GMT"},
      {__LINE__, "Sun, 06 Nov 1994 08:60:37 GMT"},
      {__LINE__, "Sun, 06 Nov 1994 08:49:60 GMT"},
      {__LINE__, "Sun, 06 Nov 1994 08:49:37 GMT\xc2\xa0"},
      {__LINE__, "Sun, 06-Nov-94 08:49:37 GMT"},
      {__LINE__, "Sunday, 06-Nov-1994 08:49:37 GMT"},
      {__LINE__, "Sun Nov 6 08:49:37 1994"},
      {__LINE__, "Sun Nov  6 08:49:37 94"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.line);
    EXPECT_EQ(parse_http_date(row.text), std::nullopt) << row.text;
  }
  // The last second accepted, just below the refused year 10000.
  EXPECT_EQ(parse_http_date("Fri, 31 Dec 9999 23:59:59 GMT"), sys_days{9999y / December / 31} + 23h + 59min + 59s);
}

// The round trip holds for whole seconds, as the text has no fraction. Single-digit day, hour,
// minute and second show that the writer pads with the zeros the reader insists on.
TEST(HttpDate, ReadsWhatItWrites) {
  const sys_seconds instant = sys_days{2031y / July / 4} + 1h + 2min + 3s;
  EXPECT_EQ(parse_http_date(format_http_date(instant)), instant);
}

}  // namespace
}  // namespace stowlet::base
