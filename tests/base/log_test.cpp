/*
 * Checks logging from the filter text to the records that come out. Filter::parse turns a
 * comma-separated spec into directives and reports bad parts through a callback; a record then has
 * to pass both the level and target check and the message pattern. Further tests fix the order and
 * replacement of directives and the exact text of a line. The last one installs a filter through
 * LogCapture and shows that the macros and the free function enabled() obey it.
 */
#include "base/log.hpp"

#include <gtest/gtest.h>

#include "support/log_capture.hpp"

namespace stowlet::base::log {
namespace {

// Targets as the libraries above name theirs, and platform ones.
constexpr std::string_view MAIN = "stowlet";
constexpr std::string_view SERVER = "stowlet::server";
constexpr std::string_view FEED = "stowlet::feed";
constexpr std::string_view WEBPAGE = "stowlet::webpage";
constexpr std::string_view HTTP_SERVER = "http_server";
constexpr std::string_view HTTP_CLIENT = "http_client";

using namespace std::chrono;

// One record to try against the filter of its case; passes is the combined verdict of enabled()
// and matches(), so a false does not say which of the two refused it.
struct Record {
  Level level;
  std::string_view target;
  std::string_view message;
  bool passes;
};

// The warnings are compared as a whole list, so a case with an empty list also demands that
// parsing reports nothing.
struct FilterCase {
  int line;
  std::string_view filter;
  std::vector<std::string> warnings;
  std::vector<Record> records;
};

TEST(LogFilter, DecidesRecordsByLevelTargetAndPattern) {
  // The directive with the longest name that the target starts with decides: with
  // "stowlet=off,stowlet::feed=trace" a feed trace passes while an error from "stowlet" does not.
  // The match is a plain text prefix, which is why "stowletx" falls under "stowlet". A bare level
  // covers the targets that no name matches. A spec that yields no directive, such as "" or
  // "stowlet=loud", falls back to errors only, but a bad part beside a good one is just dropped,
  // as in "stowlet=loud,info".
  const std::vector<FilterCase> cases = {
      {__LINE__,
       "info",
       {},
       {{Level::Error, SERVER, "e", true},
        {Level::Warn, FEED, "w", true},
        {Level::Info, MAIN, "i", true},
        {Level::Error, HTTP_SERVER, "platform", true},
        {Level::Debug, SERVER, "d", false},
        {Level::Trace, MAIN, "t", false}}},
      {__LINE__, "", {}, {{Level::Error, MAIN, "e", true}, {Level::Warn, MAIN, "w", false}}},
      {__LINE__, "INFO", {}, {{Level::Info, MAIN, "i", true}, {Level::Debug, MAIN, "d", false}}},
      {__LINE__,
       "warn,stowlet::webpage=trace",
       {},
       {{Level::Trace, WEBPAGE, "t", true},
        {Level::Warn, SERVER, "w", true},
        {Level::Info, SERVER, "i", false},
        {Level::Error, HTTP_CLIENT, "e", true}}},
      {__LINE__,
       "stowlet",
       {},
       {{Level::Trace, MAIN, "t", true},
        {Level::Trace, FEED, "t", true},
        {Level::Error, HTTP_SERVER, "e", false},
        {Level::Trace, "stowletx", "prefix", true}}},
      {__LINE__, "stowlet=", {}, {{Level::Trace, SERVER, "t", true}, {Level::Error, HTTP_CLIENT, "e", false}}},
      {__LINE__,
       "stowlet::server=debug,stowlet::server=warn",
       {},
       {{Level::Warn, SERVER, "w", true}, {Level::Info, SERVER, "i", false}, {Level::Error, MAIN, "e", false}}},
      {__LINE__,
       "info/Failed",
       {},
       {{Level::Info, SERVER, "Failed to fetch", true},
        {Level::Info, SERVER, "fine", false},
        {Level::Debug, SERVER, "Failed", false},
        {Level::Error, MAIN, "failed", false}}},
      {__LINE__,
       "a/b/c",
       {"invalid logging spec 'a/b/c' (too many '/'s)"},
       {{Level::Error, MAIN, "e", true}, {Level::Warn, MAIN, "w", false}}},
      {__LINE__,
       "stowlet=loud,info",
       {"invalid logging spec 'loud'"},
       {{Level::Info, FEED, "i", true}, {Level::Debug, FEED, "d", false}}},
      {__LINE__, "off", {}, {{Level::Error, MAIN, "e", false}}},
      {__LINE__,
       "stowlet=off,stowlet::feed=trace",
       {},
       {{Level::Error, MAIN, "e", false}, {Level::Trace, FEED, "t", true}}},
      {__LINE__,
       "stowlet=error,stowlet::server=Trace",
       {},
       {{Level::Trace, SERVER, "t", true}, {Level::Info, MAIN, "i", false}}},
      {__LINE__, " , warn , ,", {}, {{Level::Warn, MAIN, "w", true}, {Level::Info, MAIN, "i", false}}},
      {__LINE__, "a=b=c,debug", {"invalid logging spec 'a=b=c'"}, {{Level::Debug, MAIN, "d", true}}},
      {__LINE__, "stowlet = debug", {}, {{Level::Debug, MAIN, "d", false}}},  // the name is "stowlet "
      {__LINE__, "stowlet =debug", {}, {{Level::Debug, "stowlet x", "spaced", true}}},
      {__LINE__,
       "stowlet=loud",
       {"invalid logging spec 'loud'"},
       {{Level::Error, MAIN, "e", true}, {Level::Warn, MAIN, "w", false}}},
      {__LINE__, "/", {}, {{Level::Error, MAIN, "anything", true}}},
      // A word that is not a level names a target, so a misspelt level silences every other one.
      {__LINE__,
       "blah",
       {},
       {{Level::Error, MAIN, "e", false},
        {Level::Error, HTTP_CLIENT, "e", false},
        {Level::Trace, "blah::x", "t", true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "line " << c.line << ": filter '" << c.filter << "'");
    std::vector<std::string> warnings;
    const Filter filter = Filter::parse(c.filter, [&](const std::string& w) { warnings.push_back(w); });
    EXPECT_EQ(warnings, c.warnings);
    for (const auto& record : c.records) {
      SCOPED_TRACE(testing::Message() << record.target << " " << static_cast<int>(record.level));
      // Both halves are needed. Under "info/Failed" the info message "fine" has an accepted level
      // but fails the pattern, and the debug message "Failed" fits the pattern but fails the
      // level. The pattern is case-sensitive, so "failed" is refused even as an error.
      EXPECT_EQ(filter.enabled(record.level, record.target) && filter.matches(record.message), record.passes);
    }
  }
}

TEST(LogFilter, SortsByNameLengthAndReplacesDuplicatesInPlace) {
  // Two names occur twice here: "stowlet::feed", first info and then trace, and the nameless
  // default, first debug and then error. The later level wins in both pairs, leaving three
  // directives out of five.
  const Filter filter =
      Filter::parse("stowlet::feed=info,debug,a=warn,stowlet::feed=trace,error", [](const std::string&) {});
  // The nameless directive sorts first and the longest name last, so a search from the back meets
  // the most specific match first.
  const std::vector<Directive> expected = {
      {std::nullopt, Level::Error}, {"a", Level::Warn}, {"stowlet::feed", Level::Trace}};
  EXPECT_EQ(filter.directives(), expected);
  // The maximum is the most verbose level of any directive, here Trace from the feed, although the
  // default is Error.
  EXPECT_EQ(filter.max_level(), Level::Trace);
  EXPECT_EQ(Filter::parse("x/pat", [](const std::string&) {}).pattern(), "pat");
}

TEST(LogLine, HasTheFixedFormat) {
  // The 999 milliseconds show that the fraction is cut off, not rounded: the line has to read
  // 08:30:05, not 08:30:06.
  const auto when = sys_days{2024y / 6 / 1} + 8h + 30min + 5s + 999ms;
  // Level names are padded to five characters, so INFO and WARN are followed by two spaces and
  // ERROR by one.
  EXPECT_EQ(format_line(when, Level::Info, "stowlet", "HTTP server running on: http://127.0.0.1:8001"),
            "[2024-06-01T08:30:05Z INFO  stowlet] HTTP server running on: http://127.0.0.1:8001\n");
  // Later lines of a message are indented by four spaces, which keeps them from looking like the
  // start of another record.
  EXPECT_EQ(format_line(when, Level::Error, "stowlet", "first\nsecond"),
            "[2024-06-01T08:30:05Z ERROR stowlet] first\n    second\n");
  EXPECT_EQ(format_line(when, Level::Warn, "t", ""), "[2024-06-01T08:30:05Z WARN  t] \n");
  // An empty target takes its separating space with it, so the bracket closes right after the
  // level.
  EXPECT_EQ(format_line(when, Level::Debug, "", "m"), "[2024-06-01T08:30:05Z DEBUG] m\n");
}

TEST(LogMacro, DoesNotFormatDisabledRecords) {
  test::LogCapture capture("stowlet::feed=info");
  int formatted = 0;
  // Counts its own calls, so the test can tell whether the macro evaluated its arguments at all,
  // which the captured output alone would not show.
  const auto count = [&] { return ++formatted; };
  STOWLET_DEBUG(FEED, "never {}", count());  // above the global maximum: not evaluated
  EXPECT_EQ(formatted, 0);
  STOWLET_INFO(FEED, "Add {}", "https://example.org/");
  // Info is within the global maximum that the feed directive sets, so this one gets as far as the
  // target check and is dropped there for want of a matching directive.
  STOWLET_INFO(SERVER, "dropped by target");
  STOWLET_ERROR(FEED, "two\nlines");
  // Captured records hold level, target and raw message: there is no timestamp, and the line break
  // comes without the indent that format_line adds.
  EXPECT_EQ(capture.records(), (std::vector<std::string>{"INFO stowlet::feed Add https://example.org/",
                                                         "ERROR stowlet::feed two\nlines"}));
  EXPECT_TRUE(enabled(Level::Info, FEED));
  EXPECT_FALSE(enabled(Level::Debug, FEED));
  EXPECT_FALSE(enabled(Level::Error, SERVER));
}

}  // namespace
}  // namespace stowlet::base::log
