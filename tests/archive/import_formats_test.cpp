// The import readers on a hand-written file of each format's shape, and on broken input.
#include "archive/import_formats.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/files.hpp"

namespace stowlet::archive {
// GoogleTest finds this by argument-dependent lookup, which does not look into an unnamed
// namespace. It therefore stands outside the one below; moved inside, a failed comparison would
// print raw bytes instead of the place and reason.
void PrintTo(const Problem& problem, std::ostream* out) { *out << problem.place << ": " << problem.why; }

namespace {

// 2025-01-01T00:00:00Z: the import's time in every case.
const base::DateTime NOW{std::chrono::sys_seconds(std::chrono::seconds(1735689600)), 0, 0};
// Built from NOW, so it must stay below it: globals of one file are initialised in the order they
// are written.
const ReadOptions OPTIONS{NOW};

std::string fixture(const std::string& name) {
  return test::read_file(std::string(STOWLET_ARCHIVE_FIXTURES) + "/" + name);
}

struct Expected {
  std::string url;
  std::string title;
  std::vector<std::string> tags;
  std::int64_t added;  // seconds since 1970; 0 for undated (the import's time)
  // The defaults let a row stop after the date. An entry left with them is still compared, and
  // must then have an empty description and author.
  std::string description = {};
  std::string author = {};
};

// A failed ASSERT leaves this function but not the test that called it, so the caller still
// compares the problems. The size check comes first because the loop indexes result.entries by the
// expected count.
void expect_entries(const ReadResult& result, const std::vector<Expected>& expected) {
  ASSERT_EQ(result.entries.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].url);
    const ImportedEntry& got = result.entries[i];
    EXPECT_EQ(got.entry.url, expected[i].url);
    EXPECT_EQ(got.entry.title, expected[i].title);
    EXPECT_EQ(got.entry.description, expected[i].description);
    EXPECT_EQ(got.entry.author, expected[i].author);
    EXPECT_EQ(got.entry.tags, expected[i].tags);
    // 0 stands for undated here, so a row cannot expect an entry that is really dated
    // 1970-01-01T00:00:00Z.
    EXPECT_EQ(got.undated, expected[i].added == 0);
    // Whole seconds only; the fraction and the offset are checked in
    // KeepWhatEachFormatHasBeyondTheFields.
    EXPECT_EQ(got.entry.added.seconds.time_since_epoch().count(),
              expected[i].added == 0 ? 1735689600 : expected[i].added);
  }
}

TEST(ImportFormats, EachFixtureIsDetectedAndRead) {
  struct Case {
    int line;
    std::string file;
    Format format;
    std::vector<Expected> entries;
    std::vector<Problem> problems;
  };
  // A problem's number is a line in the CSV, HTML and JSON Lines files, but the record's position,
  // from 1, in a JSON list. Entries and problems are both expected in file order, and a record
  // that is not taken leaves no gap among the entries.
  const std::vector<Case> cases = {
      {__LINE__,
       "pocket.csv",
       Format::PocketCsv,
       {{"https://tides.example/why", "Tides, and why they turn", {"sea", "science"}, 1700000000},
        {"https://quotes.example/hi", "He said \"hi\"\non two lines", {}, 1700000100},
        {"https://untitled.example/", "", {"reading"}, 0}},
       {{6, "No address"}, {7, "Not an http or https address: javascript:alert(1)"}}},
      {__LINE__,
       "pocket.html",
       Format::PocketHtml,
       {{"https://gardens.example/compost", "Compost & you", {"garden", "soil"}, 1600000000},
        {"https://kettles.example/", "Kettles", {}, 1600000100},
        {"https://maps.example/old", "Old maps", {"maps"}, 1500000000}},
       {}},
      {__LINE__,
       "instapaper.csv",
       Format::InstapaperCsv,
       {{"https://birds.example/swifts",
         "Swifts sleep in the air",
         {},
         1650000000,
         "They stay aloft for months, landing only to nest."},
        {"https://bread.example/rye", "Rye bread", {"Baking"}, 1650000100},
        {"https://stars.example/", "Stars", {}, 1650000200},
        {"https://archive.example/done", "Done", {}, 0}},
       {}},
      {__LINE__,
       "chromium.html",
       Format::Bookmarks,
       {{"https://news.example/", "News", {}, 1690000001},
        {"https://soup.example/leek?x=1&y=2", "Leek & potato <soup>", {"Recipes", "Soups"}, 1690000004},
        {"https://bread.example/sourdough", "Sourdough", {"Recipes"}, 1690000005}},
       {{21, "Not an http or https address: javascript:void(0)"}}},
      {__LINE__,
       "firefox.html",
       Format::Bookmarks,
       {{"https://trains.example/night",
         "Night trains",
         {"rail", "europe", "Travel"},
         1680000001,
         "Sleeper routes & timetables"},
        // Microseconds, as some tools write the date.
        {"https://weather.example/", "Weather", {}, 1680000005},
        {"https://future.example/", "From the future", {}, 0}},
       {}},
      {__LINE__,
       "safari.html",
       Format::Bookmarks,
       {{"https://tea.example/green", "Green tea", {"Favourites"}, 0},
        {"https://longread.example/essay", "An essay", {}, 0}},
       {}},
      {__LINE__,
       "omnivore/metadata_0_to_2.json",
       Format::OmnivoreMetadata,
       {{"https://rivers.example/bend",
         "How rivers bend",
         {"water", "geography"},
         1706933106,
         "Meanders, explained.",
         "A. Hydrologist"},
        {"https://moths.example/", "Moths", {"insects"}, 0}},
       {{3, "Not an absolute address: /relative/path"}}},
      {__LINE__,
       "wallabag.json",
       Format::Wallabag,
       {{"https://kimchi.example/recipe", "Making kimchi", {"cooking", "fermentation"}, 1553330490, "", "Jun Park"},
        {"http://plain.example/", "No content", {}, 1577836800}},
       {{3, "Truncated JSON: the file ends inside this record"}}},
      {__LINE__,
       "stowlet.jsonl",
       Format::JsonLines,
       {{"https://owls.example/night",
         "Owls at night",
         {"birds", "night"},
         1714972089,
         "How owls hunt in the dark.",
         "B. Birder"},
        {"https://undated.example/", "", {}, 0}},
       {{2, "Invalid JSON: syntax error"},
        {3, "Not an http or https address: ftp://files.example/"},
        {4, "Not a JSON object"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const std::string bytes = fixture(c.file);
    ASSERT_FALSE(bytes.empty()) << c.file;
    // read_all is told the format and does not show whether detection works, so that is asserted
    // first. A failure here or just above ends the whole test, and the formats further down the
    // list are not tried.
    ASSERT_EQ(detect_format(bytes), c.format);
    const ReadResult result = read_all(c.format, bytes, OPTIONS);
    expect_entries(result, c.entries);
    EXPECT_EQ(result.problems, c.problems);
  }
}

TEST(ImportFormats, KeepWhatEachFormatHasBeyondTheFields) {
  const auto omnivore = read_all(Format::OmnivoreMetadata, fixture("omnivore/metadata_0_to_2.json"), OPTIONS);
  ASSERT_EQ(omnivore.entries.size(), 2u);
  // The name of the article's content file without .html. The import joins the two by it:
  // import_test.cpp passes omnivore/content/how-rivers-bend-18c0aa1b.html along with this metadata
  // and expects the entry to have a copy.
  EXPECT_EQ(omnivore.entries[0].content_name, "how-rivers-bend-18c0aa1b");

  const auto wallabag = read_all(Format::Wallabag, fixture("wallabag.json"), OPTIONS);
  ASSERT_EQ(wallabag.entries.size(), 2u);
  // ASSERT, because the next line dereferences the optional.
  ASSERT_TRUE(wallabag.entries[0].article_html);
  EXPECT_TRUE(wallabag.entries[0].article_html->starts_with("<p>Salt the cabbage"));
  // A record without content has no article at all, which is different from an empty one: such an
  // entry can still be fetched later.
  EXPECT_FALSE(wallabag.entries[1].article_html);

  const auto own = read_all(Format::JsonLines, fixture("stowlet.jsonl"), OPTIONS);
  ASSERT_EQ(own.entries.size(), 2u);
  EXPECT_EQ(own.entries[0].entry.id, "tag:stowlet.org,2024:ModuleSymbhasOwn");
  // The offset is stored beside the instant, in minutes: 120 is two hours. The seconds stay in UTC
  // whatever the offset, and the fraction .123 is held as 123000000 nanoseconds.
  EXPECT_EQ(own.entries[0].entry.added.offset_minutes, 120);
  EXPECT_EQ(own.entries[0].entry.added.nanoseconds, 123000000u);
}

TEST(ImportFormats, UnknownContentIsNoFormat) {
  // Several of these come close: HTML that is not a bookmark file, a JSON object without known
  // fields, and a list whose record has just a url. Valid JSON or HTML is not enough to choose a
  // reader, and an address alone does not tell which program wrote the list.
  for (const std::string bytes : {"", "   \n", "hello, world\nsecond line\n", "<html><body>hi</body></html>",
                                  "{\"a\":1}\n", "[1,2,3]", "[{\"url\":\"https://a.example/\"}]", "\x89PNG\r\n"}) {
    SCOPED_TRACE(bytes);
    EXPECT_EQ(detect_format(bytes), std::nullopt);
  }
}

// Rows that are not taken, each with its line and why; the rows around them are.
TEST(ImportFormats, CsvRowsThatAreNotTaken) {
  const std::string header = "title,url,time_added,tags,status\n";
  struct Case {
    int line;
    std::string rows;
    std::size_t taken;
    std::vector<Problem> problems;
  };
  const std::vector<Case> cases = {
      {__LINE__, "only title\n", 0, {{2, "Only 1 of the header's 5 columns, no url"}}},
      {__LINE__, "a,https://a.example/,1,t,unread,extra,columns\n", 1, {}},
      {__LINE__, "a,https://a.example/\n", 1, {}},
      {__LINE__, "a,relative/path,1,,unread\n", 0, {{2, "Not an absolute address: relative/path"}}},
      {__LINE__, "a,mailto:x@y.example,1,,unread\n", 0, {{2, "Not an http or https address: mailto:x@y.example"}}},
      {__LINE__, "a,https://,1,,unread\n", 0, {{2, "Not an http or https address: https://"}}},
      {__LINE__,
       "a,https://a.example/,1,,unread\n\"open,https://b.example/,2,,unread\n",
       1,
       {{3, "Quoted field not closed before the end of the file"}}},
      {__LINE__, "\"a\nb\nc\",https://a.example/,1,,unread\nd,,2,,unread\n", 1, {{5, "No address"}}},
      {__LINE__, "\"a\rb\",https://a.example/,1,,unread\r,,,,\r", 1, {{4, "No address"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const ReadResult result = read_all(Format::PocketCsv, header + c.rows, OPTIONS);
    EXPECT_EQ(result.entries.size(), c.taken);
    EXPECT_EQ(result.problems, c.problems);
  }
}

TEST(ImportFormats, CsvFileProblems) {
  const std::string semicolons = "title;url;time_added;tags;status\na;https://a.example/;1;;unread\n";
  // Still detected as this format despite the wrong separator, so that the user is told how to
  // save the file rather than that its format is unknown.
  ASSERT_EQ(detect_format(semicolons), Format::PocketCsv);
  const ReadResult result = read_all(Format::PocketCsv, semicolons, OPTIONS);
  EXPECT_TRUE(result.entries.empty());
  // One problem for the whole file, at the header's line; the row below it is not reported as
  // well.
  EXPECT_EQ(
      result.problems,
      (std::vector<Problem>{{1, "Fields separated by semicolons, not commas: save the file as comma-separated CSV"}}));

  const ReadResult no_url = read_all(Format::PocketCsv, "title,time_added\na,1\n", OPTIONS);
  EXPECT_EQ(no_url.problems, (std::vector<Problem>{{1, "No url column"}}));
}

TEST(ImportFormats, LongTitlesAreCutAsOfferedTitlesAre) {
  // 1 MiB of a two-byte character: cut on a character boundary at the limit.
  std::string title;
  for (std::size_t i = 0; i < 512 * 1024; ++i) title += "\xC3\xA9";
  const std::string csv = "title,url,time_added\n\"" + title + "\",https://a.example/,1\n";
  const std::string html =
      "<!DOCTYPE NETSCAPE-Bookmark-file-1><DL><DT><A HREF=\"https://a.example/\">" + title + "</A></DL>";
  // Both readers must cut alike, since the title reaches them by different ways: a quoted CSV
  // field and the text of a link.
  for (const auto& [format, bytes] : {std::pair{Format::PocketCsv, csv}, std::pair{Format::Bookmarks, html}}) {
    const ReadResult result = read_all(format, bytes, OPTIONS);
    ASSERT_EQ(result.entries.size(), 1u);
    // The exact limit can be reached because it is even and each character takes two bytes. With
    // an odd limit, the longest title made of whole characters would be one byte shorter, and this
    // would have to expect that.
    EXPECT_EQ(result.entries[0].entry.title.size(), MAX_TEXT_SIZE);
    EXPECT_TRUE(result.entries[0].entry.title.ends_with("\xC3\xA9"));
  }
}

TEST(ImportFormats, DatesThatAreNoDatesAreTheImportTime) {
  // Zero and negative numbers, text, an empty field and an exponent are not taken as dates. The
  // long run of nines does not fit in 64 bits and must not wrap round to some valid date. The last
  // value is a proper number but lies after NOW, and a date in the future counts as none.
  for (const std::string date : {"-1", "0", "abc", "", "1e9", "99999999999999999999999", "4102444800"}) {
    SCOPED_TRACE(date);
    const ReadResult result =
        read_all(Format::PocketCsv, "title,url,time_added\na,https://a.example/," + date + "\n", OPTIONS);
    // A bad date does not cost the entry: it is taken, marked undated and given the import's time.
    ASSERT_EQ(result.entries.size(), 1u);
    EXPECT_TRUE(result.entries[0].undated);
    EXPECT_EQ(result.entries[0].entry.added, NOW);
  }
}

TEST(ImportFormats, DeeplyNestedFoldersGiveTheInnermostAsTags) {
  // Must stay above MAX_FOLDER_TAGS: the subtraction below is unsigned and would wrap round.
  constexpr std::size_t DEPTH = 10000;
  std::string html = "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n<DL><p>\n";
  // Each round opens a folder inside the one before and leaves it open; the second loop closes
  // them all after the deep link.
  for (std::size_t i = 0; i < DEPTH; ++i) html += "<DT><H3>f" + std::to_string(i) + "</H3>\n<DL><p>\n";
  html += "<DT><A HREF=\"https://deep.example/\" ADD_DATE=\"1\">Deep</A>\n";
  for (std::size_t i = 0; i < DEPTH; ++i) html += "</DL><p>\n";
  html += "<DT><A HREF=\"https://shallow.example/\">Shallow</A>\n</DL>\n";
  const ReadResult result = read_all(Format::Bookmarks, html, OPTIONS);
  ASSERT_EQ(result.entries.size(), 2u);
  const auto& deep = result.entries[0].entry.tags;
  ASSERT_EQ(deep.size(), MAX_FOLDER_TAGS);
  // The tags run from the outer folder to the inner one, and the outermost are dropped. With a
  // limit of 3 they would be f9997, f9998 and f9999.
  EXPECT_EQ(deep.front(), "f" + std::to_string(DEPTH - MAX_FOLDER_TAGS));
  EXPECT_EQ(deep.back(), "f" + std::to_string(DEPTH - 1));
  // Once all the nested lists are closed, the folders dropped from the tags must be gone as well.
  // If the reader counted only those it kept, this link would still get some.
  EXPECT_TRUE(result.entries[1].entry.tags.empty());
}

TEST(ImportFormats, BrokenJsonKeepsTheRecordsBeforeTheBreak) {
  // Two complete records on one line, with the list's closing bracket left off, so each case can
  // end the list in its own way.
  const std::string records = R"([{"slug":"a","url":"https://a.example/","savedAt":"2024-01-01T00:00:00Z"},)"
                              R"({"slug":"b","url":"https://b.example/"})";
  struct Case {
    int line;
    std::string bytes;
    std::size_t taken;
    std::vector<Problem> problems;
  };
  // The number is the record's position, not a line. With both records read, what goes wrong next
  // is put down to record 3, even if the file holds no third one. Cutting 5 bytes takes the end of
  // the second address with its quote and brace, so record 2 is broken and just the first is
  // taken. A thousand open brackets pass the depth limit before any record is complete, so the
  // problem is put at record 1 and none is taken.
  const std::vector<Case> cases = {
      {__LINE__, records + "]", 2, {}},
      {__LINE__, records, 2, {{3, "Truncated JSON: the file ends before the list does"}}},
      {__LINE__, records.substr(0, records.size() - 5), 1, {{2, "Truncated JSON: the file ends inside this record"}}},
      {__LINE__, records + ",", 2, {{3, "Truncated JSON: the file ends before this record"}}},
      {__LINE__, records + " x]", 2, {{3, "Invalid JSON: no comma after the record before"}}},
      {__LINE__, std::string(1000, '[') + "{\"slug\":1}", 0, {{1, "Invalid JSON: too deep"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // The format is given directly; detection has no part in these cases.
    const ReadResult result = read_all(Format::OmnivoreMetadata, c.bytes, OPTIONS);
    EXPECT_EQ(result.entries.size(), c.taken);
    EXPECT_EQ(result.problems, c.problems);
  }
}

}  // namespace
}  // namespace stowlet::archive
