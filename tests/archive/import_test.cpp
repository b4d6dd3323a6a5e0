// Importing files into an archive: counts, problem lines, copies, the files that cannot be
// read, and the round trip through both export formats.
#include "archive/import.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <cstring>
#include <random>

#include <gtest/gtest.h>

#include "archive/export_formats.hpp"
#include "article/article.hpp"
#include "support/process.hpp"

namespace stowlet::archive {
namespace {

using namespace std::chrono_literals;

const base::DateTime NOW{std::chrono::sys_seconds(std::chrono::seconds(1735689600)), 0, 0};
const std::string FIXTURES = STOWLET_ARCHIVE_FIXTURES;

// The offset is in minutes and does not move the instant: seconds is UTC either way.
base::DateTime at(std::int64_t seconds, std::uint32_t nanoseconds = 0, std::int32_t offset = 0) {
  return base::DateTime{std::chrono::sys_seconds(std::chrono::seconds(seconds)), nanoseconds, offset};
}

void write_file(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// GoogleTest makes a new fixture object for each test, so each starts with its own directory and
// no lines.
class ImportTest : public ::testing::Test {
 protected:
  // ASSERT cannot be used in a function that returns a value, so a failure is recorded with EXPECT
  // and null is returned.
  std::unique_ptr<Archive> open(const std::string& name = "archive.db") {
    auto opened = Archive::open(directory_.file(name), 2000ms);
    EXPECT_TRUE(opened) << (opened ? "" : opened.error().text());
    return opened ? std::move(*opened) : nullptr;
  }

  // The callback holds this fixture and adds to lines_, so several imports in one test share the
  // list: clear it between them to see the lines of one. Each line is copied out of its view,
  // which need not last beyond the call.
  ImportSettings settings(FetchPending pending = FetchPending::No) {
    return {pending, NOW, base::random_bytes, [this](std::string_view line) { lines_.emplace_back(line); }};
  }

  static std::vector<Entry> all(Archive& archive) {
    std::vector<Entry> entries;
    const auto done = archive.for_each([&](const Found& found) {
      entries.push_back(found.entry);
      return true;
    });
    EXPECT_TRUE(done);
    return entries;
  }

  // Points into entries, so the vector must stay alive and unchanged while the result is used.
  // Null if no entry has the address.
  static const Entry* by_url(const std::vector<Entry>& entries, std::string_view url) {
    for (const auto& entry : entries) {
      if (entry.url == url) return &entry;
    }
    return nullptr;
  }

  // Archives are locals of the test bodies, so they are closed before this member is destroyed.
  test::TempDir directory_;
  std::vector<std::string> lines_;
};

TEST_F(ImportTest, TakesEveryFixtureAndReportsWhatItDoesNotTake) {
  auto archive = open();
  Import import(*archive, settings());
  const std::vector<std::filesystem::path> files = {
      FIXTURES + "/pocket.csv",
      FIXTURES + "/omnivore/content/how-rivers-bend-18c0aa1b.html",
      FIXTURES + "/omnivore/metadata_0_to_2.json",
      FIXTURES + "/wallabag.json",
      FIXTURES + "/chromium.html",
      FIXTURES + "/stowlet.jsonl",
      directory_.file("missing.csv"),
      directory_.path(),
  };
  // True even though the last two paths cannot be read: such a path gives a line and a count, and
  // does not stop the import. The content file stands before the metadata that names it, so the
  // order of the two does not matter, and it gives no line of its own.
  ASSERT_TRUE(import.add_files(files));
  const std::vector<std::string> expected_lines = {
      FIXTURES + "/pocket.csv:6: No address",
      FIXTURES + "/pocket.csv:7: Not an http or https address: javascript:alert(1)",
      FIXTURES + "/omnivore/metadata_0_to_2.json:3: Not an absolute address: /relative/path",
      FIXTURES + "/wallabag.json:3: Truncated JSON: the file ends inside this record",
      FIXTURES + "/chromium.html:21: Not an http or https address: javascript:void(0)",
      FIXTURES + "/stowlet.jsonl:2: Invalid JSON: syntax error",
      FIXTURES + "/stowlet.jsonl:3: Not an http or https address: ftp://files.example/",
      FIXTURES + "/stowlet.jsonl:4: Not a JSON object",
      directory_.file("missing.csv") + ": No such file or directory",
      directory_.path() + ": Is a directory",
  };
  // Eight entries and two paths, one line each. The summary's invalid count takes both kinds
  // together, hence 10.
  EXPECT_EQ(lines_, expected_lines);
  // pocket 3, omnivore 2, wallabag 2, chromium 3, own 2; undated: pocket 1, omnivore 1, own 1.
  EXPECT_EQ(summary_line(import.counts()),
            "Imported 12, already there 0, invalid 10, undated 3, fetched 0, failed to fetch 0");

  const auto entries = all(*archive);
  ASSERT_EQ(entries.size(), 12u);
  const Entry* river = by_url(entries, "https://rivers.example/bend");
  ASSERT_TRUE(river && river->copy);
  EXPECT_TRUE(river->copy->html.starts_with("<h2>Meanders</h2><p>A river bends")) << river->copy->html;
  // The stored copy is the cleaned article, not the content file as it was: neither word may come
  // through.
  EXPECT_EQ(river->copy->html.find("alert"), std::string::npos);
  EXPECT_EQ(river->copy->html.find("onerror"), std::string::npos);
  // In the plain text a blank line separates the heading from the paragraph after it.
  EXPECT_TRUE(river->copy->text.starts_with("Meanders\n\nA river bends"));
  const Entry* kimchi = by_url(entries, "https://kimchi.example/recipe");
  ASSERT_TRUE(kimchi && kimchi->copy);
  EXPECT_TRUE(kimchi->copy->text.starts_with("Salt the cabbage"));
  EXPECT_EQ(kimchi->author, "Jun Park");
  EXPECT_EQ(kimchi->tags, (std::vector<std::string>{"cooking", "fermentation"}));
  const Entry* owls = by_url(entries, "https://owls.example/night");
  ASSERT_TRUE(owls);
  // A record that brings its own id keeps it; the others are given one with the same prefix. The
  // 2024 is a fixed part of that prefix and does not follow NOW, which is in 2025.
  EXPECT_EQ(owls->id, "tag:stowlet.org,2024:ModuleSymbhasOwn");
  for (const auto& entry : entries) EXPECT_TRUE(entry.id.starts_with("tag:stowlet.org,2024:")) << entry.id;

  // Again: everything is there already.
  lines_.clear();
  Import again(*archive, settings());
  // The first six paths, without the two that cannot be read.
  ASSERT_TRUE(again.add_files(std::vector<std::filesystem::path>(files.begin(), files.begin() + 6)));
  EXPECT_EQ(again.counts().imported, 0u);
  EXPECT_EQ(again.counts().already_there, 12u);
  // The three entries without a date are there already, and undated counts just what is newly
  // taken.
  EXPECT_EQ(again.counts().undated, 0u);
}

TEST_F(ImportTest, FilesThatAreNotReadAreNamedWithWhy) {
  const std::string big = directory_.file("big.csv");
  {
    // 2 GiB without writing them: a file with a hole.
    const int fd = ::open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    // off_t{2} makes the shift 64 bits wide where off_t is; a plain int would overflow at 2 << 30.
    // The result is 2147483648 bytes, twice the limit, so the file is refused for its size.
    ASSERT_EQ(::ftruncate(fd, off_t{2} << 30), 0);
    ::close(fd);
  }
  const std::string random = directory_.file("random.bin");
  {
    // A fixed seed gives the same bytes on every run, so they cannot by chance look like a known
    // format on one of them.
    std::mt19937_64 generator(35);
    // 100 << 20 is 100 MiB, below the limit, so here the contents decide and not the size. It is a
    // multiple of 8, so the loop fills it to the end.
    std::string bytes(100 << 20, '\0');
    for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
      const std::uint64_t value = generator();
      std::memcpy(bytes.data() + i, &value, 8);
    }
    write_file(random, bytes);
  }
  const std::string empty = directory_.file("empty.json");
  write_file(empty, "");
  // An HTML file that is neither a bookmark file nor the content of a record in this import is
  // reported, unlike the content file in the test above.
  const std::string stray = directory_.file("stray.html");
  write_file(stray, "<p>Not a bookmark file</p>");

  auto archive = open();
  Import import(*archive, settings());
  ASSERT_TRUE(import.add_files(std::vector<std::filesystem::path>{big, random, empty, stray}));
  EXPECT_EQ(lines_, (std::vector<std::string>{big + ": 2 GiB, larger than the import limit of 1 GiB",
                                              random + ": Unknown format", empty + ": Empty file",
                                              stray + ": Unknown format"}));
  // A file that is not read counts as one, whatever its size.
  EXPECT_EQ(import.counts().invalid, 4u);
  EXPECT_EQ(import.counts().imported, 0u);
}

TEST_F(ImportTest, EntriesWithoutACopyWaitForAFetchWhenAsked) {
  auto archive = open();
  Import import(*archive, settings(FetchPending::Yes));
  ASSERT_TRUE(import.add_files(std::vector<std::filesystem::path>{FIXTURES + "/wallabag.json"}));
  const auto pending = archive->pending_fetches(10);
  ASSERT_TRUE(pending);
  // The file gives two entries, but the first brings its article and so has a copy already; just
  // the one without content waits.
  ASSERT_EQ(pending->size(), 1u);
  EXPECT_EQ(pending->at(0).url, "http://plain.example/");
}

// An export imported into an empty archive gives the same entries: ids, fields, tags, dates
// (with their offsets) and copies; the bookmark file the addresses, titles, tags and dates.
TEST_F(ImportTest, ExportsReadBackAsTheSameEntries) {
  auto source = open("source.db");
  std::vector<Entry> entries;
  // Each entry tries something different: 0 has no title and no tags, 1 an author, a fraction of a
  // second and a copy, 2 a line break in the description and an offset of minus 330 minutes, that
  // is 5 h 30 min.
  for (int i = 0; i < 3; ++i) {
    Entry entry;
    entry.id = "tag:stowlet.org,2024:Round" + std::to_string(i);
    // The ampersand has to be escaped in the HTML and restored on reading, while %22 must stay as
    // it is and not become a quote.
    entry.url = "https://round.example/" + std::to_string(i) + "?a=1&b=%222%22#top";
    entry.title = i == 0 ? "" : "Title <" + std::to_string(i) + "> & \"quotes\", commas";
    entry.description = i == 2 ? "Two\nlines" : "";
    entry.author = i == 1 ? "Ann Author" : "";
    entry.added = at(1700000000 + i, i == 1 ? 123456789 : 0, i == 2 ? -330 : 0);
    entry.tags = i == 0 ? std::vector<std::string>{} : std::vector<std::string>{"one", "two words"};
    entries.push_back(entry);
  }
  const auto copy = article::clean_article(
      "<h2>Heading</h2><p>A paragraph with <a href=\"/link\">a link</a> and <em>words</em>.</p><ul><li>item</li></ul>",
      entries[1].url);
  ASSERT_TRUE(copy);
  // Set before the insert, or the source archive would lack the copy. It is cleaned already, and
  // must come back from the import without a change.
  entries[1].copy = Copy{copy->html, copy->text};
  ASSERT_TRUE(source->insert(entries));

  std::string json;
  std::string html;
  append_bookmarks_head(html);
  // One walk fills both exports. The bookmark file needs its head before the entries and its tail
  // after them; JSON Lines needs neither.
  ASSERT_TRUE(source->for_each([&](const Found& found) {
    append_json_line(json, found.entry);
    append_bookmark(html, found.entry);
    return true;
  }));
  append_bookmarks_tail(html);

  auto from_json = open("from_json.db");
  Import json_import(*from_json, settings());
  ASSERT_TRUE(json_import.add_bytes("export.jsonl", json));
  EXPECT_EQ(lines_, std::vector<std::string>{});
  // Compared with what the source gives back, not with entries, so both sides have been through a
  // database.
  EXPECT_EQ(all(*from_json), all(*source)) << json;

  auto from_html = open("from_html.db");
  Import html_import(*from_html, settings());
  ASSERT_TRUE(html_import.add_bytes("export.html", html));
  // lines_ is shared with the JSON import, which was checked to have left it empty, so a line here
  // would come from this one.
  EXPECT_EQ(lines_, std::vector<std::string>{});
  const auto read_back = all(*from_html);
  ASSERT_EQ(read_back.size(), entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(read_back[i].url, entries[i].url);
    EXPECT_EQ(read_back[i].title, entries[i].title);
    EXPECT_EQ(read_back[i].description, entries[i].description);
    EXPECT_EQ(read_back[i].tags, entries[i].tags);
    // Whole seconds are all that is asked of the bookmark file: the fraction of entry 1 and the
    // offset of entry 2 are not compared, nor are ids, authors and copies.
    EXPECT_EQ(read_back[i].added.seconds, entries[i].added.seconds);
  }
  EXPECT_EQ(html_import.counts().undated, 0u);
}

}  // namespace
}  // namespace stowlet::archive
