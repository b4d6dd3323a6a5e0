/*
 * Checks conversion between RFC 3339 text and DateTime, which holds a UTC instant in whole
 * seconds, nanoseconds within that second and the written offset in minutes. Parsing takes the
 * offset off the local time and formatting adds it back, and the formatting table runs both ways
 * to prove that they agree. The remaining tests cover the arithmetic on instants, where the offset
 * must not count.
 */
#include "base/rfc3339.hpp"

#include <gtest/gtest.h>

namespace stowlet::base {
namespace {

using namespace std::chrono;

// Builds the expected instants from calendar parts, independently of the parser under test. The
// values are UTC, so a row with an offset has to give the converted time.
sys_seconds utc(int y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0) {
  return sys_days{year{y} / mo / d} + hours{h} + minutes{mi} + seconds{s};
}

TEST(Rfc3339, ParsesDateTimesWithTheirOffset) {
  struct Case {
    int line;
    std::string_view text;
    DateTime expected;
  };
  // The instant is local time minus the offset: 00:15 at -05:30 is 05:45 UTC with -330 minutes
  // kept beside it. "Z", "z", "+00:00" and "-00:00" all give offset 0 and cannot be told apart
  // afterwards. The leap second 23:59:60 becomes the first second of the next day, here also the
  // next year.
  const Case cases[] = {
      {__LINE__, "2024-05-01T09:30:00+00:00", {utc(2024, 5, 1, 9, 30), 0, 0}},
      {__LINE__, "2024-05-01T09:30:00Z", {utc(2024, 5, 1, 9, 30), 0, 0}},
      {__LINE__, "2024-05-01t09:30:00z", {utc(2024, 5, 1, 9, 30), 0, 0}},
      {__LINE__, "2024-05-01T09:30:00-00:00", {utc(2024, 5, 1, 9, 30), 0, 0}},
      {__LINE__, "2024-05-01T11:30:00+02:00", {utc(2024, 5, 1, 9, 30), 0, 120}},
      {__LINE__, "2024-05-01T00:15:00-05:30", {utc(2024, 5, 1, 5, 45), 0, -330}},
      {__LINE__, "2024-05-01T09:30:00.1Z", {utc(2024, 5, 1, 9, 30), 100'000'000, 0}},
      {__LINE__, "2024-05-01T09:30:00.123456789Z", {utc(2024, 5, 1, 9, 30), 123'456'789, 0}},
      // Digits beyond nanoseconds are dropped, not rounded.
      {__LINE__, "2024-05-01T09:30:00.1234567899Z", {utc(2024, 5, 1, 9, 30), 123'456'789, 0}},
      {__LINE__, "2024-02-29T00:00:00Z", {utc(2024, 2, 29), 0, 0}},
      {__LINE__, "0001-01-01T00:00:00Z", {utc(1, 1, 1), 0, 0}},
      {__LINE__, "9999-12-31T23:59:59Z", {utc(9999, 12, 31, 23, 59, 59), 0, 0}},
      {__LINE__, "2016-12-31T23:59:60Z", {utc(2017, 1, 1), 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(parse_rfc3339(c.text), c.expected);
  }
}

TEST(Rfc3339, RejectsEverythingElse) {
  // Fields have fixed widths and ASCII digits, the offset is mandatory and nothing may surround
  // the text. The year limit applies to the UTC instant: 9999-12-31T23:59:60-05:00 would be 05:00
  // on the first day of the year 10000.
  for (std::string_view text :
       {"", "2024-01-01", "2024-01-01T10:00:00", "2024-01-01 10:00:00Z", " 2024-01-01T10:00:00Z",
        "2024-01-01T10:00:00Z ", "2024-01-01T10:00Z", "2024-1-01T10:00:00Z", "2024-13-01T10:00:00Z",
        "2024-00-01T10:00:00Z", "2023-02-29T10:00:00Z", "2024-04-31T10:00:00Z", "2024-01-01T24:00:00Z",
        "2024-01-01T10:60:00Z", "2024-01-01T10:00:61Z",
        // A leap second that would make the year 10000.
        "9999-12-31T23:59:60Z", "9999-12-31T23:59:60-05:00", "2024-01-01T10:00:00.Z", "2024-01-01T10:00:00+0100",
        "2024-01-01T10:00:00+24:00", "2024-01-01T10:00:00+01:60", "2024-01-01T10:00:00+1:00", "2024-01-01T10:00:00UTC",
        "+2024-01-01T10:00:00Z", "２024-01-01T10:00:00Z"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_rfc3339(text), std::nullopt);
  }
}

TEST(Rfc3339, FormatsTheFewestExactFractionDigitsAndTheOffset) {
  struct Case {
    int line;
    DateTime value;
    std::string_view expected;
  };
  // Fractions come in groups of three digits, or not at all when zero: 120'000'000 gives ".120",
  // while 123'456'700 needs all nine. Nanoseconds count forward even before 1970, so half a second
  // before the epoch is second -1 plus 500'000'000.
  const Case cases[] = {
      {__LINE__, {utc(2024, 5, 1, 9, 30), 0, 0}, "2024-05-01T09:30:00+00:00"},
      {__LINE__, {utc(2024, 5, 1, 9, 30), 120'000'000, 0}, "2024-05-01T09:30:00.120+00:00"},
      {__LINE__, {utc(2024, 5, 1, 9, 30), 123'456'000, 0}, "2024-05-01T09:30:00.123456+00:00"},
      {__LINE__, {utc(2024, 5, 1, 9, 30), 123'456'700, 0}, "2024-05-01T09:30:00.123456700+00:00"},
      {__LINE__, {utc(2024, 5, 1, 9, 30), 123'456'789, 0}, "2024-05-01T09:30:00.123456789+00:00"},
      {__LINE__, {utc(2024, 5, 1, 9, 30), 1, 0}, "2024-05-01T09:30:00.000000001+00:00"},
      {__LINE__, {utc(2024, 5, 1, 9, 30), 0, 120}, "2024-05-01T11:30:00+02:00"},
      {__LINE__, {utc(2024, 5, 1, 5, 45), 0, -330}, "2024-05-01T00:15:00-05:30"},
      {__LINE__, {utc(2024, 1, 1, 0, 30), 0, -60}, "2023-12-31T23:30:00-01:00"},
      {__LINE__, {utc(1969, 12, 31, 23, 59, 59), 500'000'000, 0}, "1969-12-31T23:59:59.500+00:00"},
      {__LINE__, {utc(1, 1, 1), 0, 0}, "0001-01-01T00:00:00+00:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(format_rfc3339(c.value), c.expected);
    // The round trip works because these texts keep every nonzero nanosecond digit and the offset.
    EXPECT_EQ(parse_rfc3339(c.expected), c.value);
  }
}

TEST(Rfc3339, InstantsAreComparedWithoutTheirOffset) {
  const DateTime utc_time = *parse_rfc3339("2024-05-01T09:30:00Z");
  const DateTime local_time = *parse_rfc3339("2024-05-01T11:30:00+02:00");
  // Equality includes the offset, so two spellings of one instant differ under == and callers that
  // care about time alone need compare_instants.
  EXPECT_NE(utc_time, local_time);
  EXPECT_EQ(compare_instants(utc_time, local_time), std::strong_ordering::equal);
  EXPECT_EQ(compare_instants(*parse_rfc3339("2024-05-01T09:30:00.5Z"), local_time), std::strong_ordering::greater);
}

TEST(Rfc3339, ElapsedTimeIsExactToTheNanosecondAndSaturates) {
  const auto now = sys_time<nanoseconds>{utc(2024, 5, 1)} + nanoseconds{250};
  // The start lies 500 ns into its day and now 250 ns into the next, which gives 24 hours less 250
  // ns. The offset of 60 minutes has no effect.
  EXPECT_EQ(elapsed_since(DateTime{utc(2024, 4, 30), 500, 60}, now), hours{24} - nanoseconds{250});
  // A start in the future gives a negative duration instead of being clamped to zero.
  EXPECT_EQ(elapsed_since(DateTime{utc(2024, 5, 2), 0, 0}, now), -hours{24} + nanoseconds{250});
  // A 64-bit count of nanoseconds spans about 292 years either way, so distances of two thousand
  // years or more have to stop at the limits instead of overflowing.
  EXPECT_EQ(elapsed_since(DateTime{utc(1, 1, 1), 0, 0}, now), nanoseconds::max());
  EXPECT_EQ(elapsed_since(DateTime{utc(9999, 1, 1), 0, 0}, now), nanoseconds::min());
  EXPECT_EQ(DateTime::from(now), (DateTime{utc(2024, 5, 1), 250, 0}));
  // One nanosecond before the epoch must round down to second -1 with 999'999'999 ns; rounding
  // toward zero would leave second 0 with a negative remainder.
  EXPECT_EQ(DateTime::from(sys_time<nanoseconds>{} - nanoseconds{1}),
            (DateTime{sys_seconds{} - seconds{1}, 999'999'999, 0}));
}

}  // namespace
}  // namespace stowlet::base
