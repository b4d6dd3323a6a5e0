/*
 * Checks how `Feed::add_link` turns a URL and a `PageInfo` into an Atom entry: its title, author,
 * summary and content, the refusal of duplicates, and the replacement of characters that XML
 * cannot carry. The tests build a feed in memory, add links with `fixed_now` as the clock, and
 * then inspect `feed.document` directly or as written by `atom::write_document`. Where a whole
 * document is compared, `counting_bytes` also fixes the ids, and it must be passed both to
 * `Feed::create` and to each `add_link`. A `LogCapture` is set up just before the calls whose
 * records matter.
 */
#include "feed/feed.hpp"

#include <gtest/gtest.h>

#include <boost/url/parse.hpp>

#include "base/constants.hpp"
#include "feed/internal/atom_reader.hpp"
#include "feed/internal/atom_writer.hpp"
#include "support/log_capture.hpp"

namespace stowlet::feed {
namespace {

using namespace std::chrono;

// The five nanoseconds show that full precision is kept: the written form is `09:00:00.000000005`.
const Instant NOW = sys_days{year{2024} / 5 / 1} + hours{9} + nanoseconds{5};
Instant fixed_now() { return NOW; }

// The view returned does not own its characters, so `text` must outlive it; the callers here pass
// string literals. Text that does not parse makes `value()` throw.
boost::urls::url_view parse(std::string_view text) { return boost::urls::parse_uri(text).value(); }

Feed feed_with(std::vector<std::string> hrefs) {
  Feed feed = Feed::create("links.xml", fixed_now).value();
  for (std::string& href : hrefs) {
    atom::Entry entry;
    // The relation is `related`, while `add_link` writes `alternate`, so a duplicate is found only
    // if links are compared whatever their relation.
    entry.links.push_back({std::move(href), "related", {}, {}, {}, {}});
    feed.document.entries.push_back(std::move(entry));
  }
  return feed;
}

// The id is inserted as it is, so the caller must pass it already escaped for HTML. The rest has
// to match the feed's player markup byte for byte.
std::string player(std::string_view escaped_id) {
  return "<iframe width=\"560\" height=\"315\" src=\"https://www.youtube.com/embed/" + std::string(escaped_id) +
         "\" title=\"YouTube video player\" frameborder=\"0\" allow=\"accelerometer; autoplay; "
         "clipboard-write; encrypted-media; gyroscope; picture-in-picture; web-share\" "
         "referrerpolicy=\"strict-origin-when-cross-origin\" allowfullscreen></iframe>";
}

TEST(AddLink, AddsAnEntryForThePage) {
  Feed feed = feed_with({});
  // A foreign generator is planted here so that the check below proves that adding a link replaces
  // it.
  feed.document.generator = atom::Generator{"other", "http://other/", "9"};
  test::LogCapture log("info");
  EXPECT_EQ(AddOutcome::Added, feed.add_link(parse("https://example.org/a?b=1"),
                                             PageInfo{"Example", "A page", std::nullopt, {}}, fixed_now));
  EXPECT_EQ(log.records(), std::vector<std::string>{"INFO stowlet::feed Add https://example.org/a?b=1"});

  ASSERT_EQ(feed.document.entries.size(), 1u);
  const atom::Entry& entry = feed.document.entries[0];
  EXPECT_EQ(entry.title, atom::Text::plain("Example"));
  EXPECT_TRUE(entry.id.starts_with("tag:stowlet.org,2024:"));
  // The entry gets an id of its own and does not reuse the feed's.
  EXPECT_NE(entry.id, feed.document.id);
  EXPECT_EQ(entry.updated, base::DateTime::from(NOW));
  EXPECT_TRUE(entry.authors.empty());
  EXPECT_EQ(entry.links, (std::vector<atom::Link>{{"https://example.org/a?b=1", "alternate", {}, {}, {}, {}}}));
  EXPECT_EQ(entry.summary, atom::Text::plain("A page"));
  EXPECT_FALSE(entry.published || entry.rights || entry.source || entry.content);
  EXPECT_TRUE(entry.categories.empty() && entry.contributors.empty() && entry.extensions.empty());
  EXPECT_EQ(feed.document.updated, entry.updated);
  EXPECT_EQ(feed.document.generator, (atom::Generator{"stowlet", std::nullopt, std::string(base::VERSION)}));

  // A missing title becomes `Untitled`, and the author's name alone makes a person without further
  // details. Adding can reallocate the entries, so the reference `entry` must not be used after
  // this call.
  EXPECT_EQ(AddOutcome::Added,
            feed.add_link(parse("https://example.org/b"), PageInfo{std::nullopt, std::nullopt, "Ann", {}}, fixed_now));
  const atom::Entry& second = feed.document.entries.at(1);
  EXPECT_EQ(second.title, atom::Text::plain("Untitled"));
  EXPECT_EQ(second.authors, (std::vector<atom::Person>{{"Ann", std::nullopt, std::nullopt}}));
}

TEST(AddLink, RefusesADuplicateOfAnyLinkAndChangesNothing) {
  Feed feed = feed_with({"https://a.test/x", "https://example.org/Page"});
  // Comparing the written form covers everything that would reach the file, not just the number of
  // entries.
  const std::string before = atom::write_document(feed.document);
  test::LogCapture log("trace");
  // The match is the second entry, so the search has to go past the first.
  EXPECT_EQ(AddOutcome::Duplicate,
            feed.add_link(parse("https://example.org/Page"), PageInfo{"T", {}, {}, {}}, fixed_now));
  EXPECT_EQ(atom::write_document(feed.document), before);
  EXPECT_TRUE(log.records().empty());
  // Byte for byte: another case in the path is another link.
  EXPECT_EQ(AddOutcome::Added, feed.add_link(parse("https://example.org/page"), PageInfo{}, fixed_now));
  EXPECT_EQ(feed.document.entries.size(), 3u);
}

TEST(AddLink, SummaryIsThePlayerTheDescriptionOrALink) {
  // The cases follow an order of preference. A video address with an id gives the player, followed
  // by the escaped description if there is one. Otherwise the description is used as plain text,
  // and without one the address becomes a link. An empty description still counts as a description
  // and gives an empty summary, not a link.
  struct Case {
    int line;
    std::string_view url;
    std::optional<std::string> description;
    atom::Text summary;
  };
  const std::string link_to_a = "<a href=\"https://a.test/?x=1&amp;copy=2\">https://a.test/?x=1&amp;copy=2</a>";
  const Case cases[] = {
      {__LINE__, "https://www.youtube.com/watch?v=abc123&t=10", std::nullopt, atom::Text::html(player("abc123"))},
      {__LINE__, "https://www.youtube.com/watch?v=abc123", "Watch <this> & \"that\"",
       atom::Text::html(player("abc123") + "<div>Watch &lt;this&gt; &amp; &quot;that&quot;</div>")},
      {__LINE__, "https://www.youtube.com/watch?t=10", "Described", atom::Text::plain("Described")},
      {__LINE__, "https://www.youtube.com/watch?t=10", std::nullopt,
       atom::Text::html("<a href=\"https://www.youtube.com/watch?t=10\">"
                        "https://www.youtube.com/watch?t=10</a>")},
      {__LINE__, "https://a.test/?x=1&copy=2", std::nullopt, atom::Text::html(link_to_a)},
      {__LINE__, "https://a.test/", "", atom::Text::plain("")},
      {__LINE__, "https://a.test/", "<b>kept</b>", atom::Text::plain("<b>kept</b>")},
      // Decoded query values are inserted escaped.
      {__LINE__, "https://m.youtube.com/watch?v=%22%3Cx+y%27", std::nullopt,
       atom::Text::html(player("&quot;&lt;x y&apos;"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Feed feed = feed_with({});
    ASSERT_TRUE(feed.add_link(parse(c.url), PageInfo{"T", c.description, std::nullopt, {}}, fixed_now));
    // Compares the kind of text as well as its value: plain and HTML summaries with the same
    // characters differ. `at(0)` throws if no entry was added.
    EXPECT_EQ(feed.document.entries.at(0).summary, c.summary);
  }
}

TEST(AddLink, ControlCharactersFromThePageCannotBreakTheFile) {
  Feed feed = feed_with({});
  // The title is split after `\x01` because a hex escape takes every hex digit that follows, and
  // `b` is one. The bytes `EF BF BE` encode U+FFFE, which XML does not allow, while the tab is
  // allowed.
  ASSERT_TRUE(feed.add_link(parse("https://a.test/"),
                            PageInfo{"a\x01"
                                     "b\tc\xEF\xBF\xBE",
                                     "bad \xFF byte",
                                     "x\x1F",
                                     {}},
                            fixed_now));
  const atom::Entry& entry = feed.document.entries.at(0);
  // Each forbidden character becomes one U+FFFD and the tab stays.
  EXPECT_EQ(entry.title.value, "a\uFFFDb\tc\uFFFD");
  // A byte that is not valid UTF-8 is replaced the same way, so the written file still decodes.
  EXPECT_EQ(entry.summary->value, "bad \uFFFD byte");
  EXPECT_EQ(entry.authors.at(0).name, "x\uFFFD");
}

// Bytes 0, 1, 2, ... pick the id alphabet in order: every id is the same known text.
std::expected<void, std::error_code> counting_bytes(std::span<std::uint8_t> buffer) {
  // The count restarts at 0 for each call and would wrap to 0 again after 255.
  for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<std::uint8_t>(i);
  return {};
}

TEST(AddLink, ContentIsWrittenAsHtmlAndReadsBackByteForByte) {
  Feed feed = Feed::create("links.xml", fixed_now, counting_bytes).value();
  // An entry without content comes first, so one document shows both forms.
  ASSERT_TRUE(
      feed.add_link(parse("https://a.test/plain"), PageInfo{"Plain", "No copy", {}, {}}, fixed_now, counting_bytes));
  // Markup, the five XML characters, non-ASCII text, a CR LF and a lone CR, a control character.
  const std::string content =
      "<h2>Caf\u00e9 &amp; \u201cquotes\u201d</h2>\r\n<p>a < b > c 'd' \"e\"\x01</p>\r<pre>x\n y</pre>";
  ASSERT_TRUE(feed.add_link(parse("https://a.test/read?x=1&y=2"), PageInfo{"Read", "With a copy", "Ann", content},
                            fixed_now, counting_bytes));

  // Bytes 0 to 15 pick the first 16 characters of the alphabet. The feed and both entries share
  // this id because each call fills its buffer from 0 again.
  const std::string id = "tag:stowlet.org,2024:ModuleSymbhasOwn";
  // Content is escaped as text inside XML, so an existing `&amp;` becomes `&amp;amp;`. The CR LF
  // and the lone CR each become one line feed, and `\x01` becomes U+FFFD. The generator version is
  // spelled out here and must be changed together with `base::VERSION`.
  const std::string expected =
      "<?xml version=\"1.0\"?>\n<feed xmlns=\"http://www.w3.org/2005/Atom\"><title>stowlet</title><id>" + id +
      "</id><updated>2024-05-01T09:00:00.000000005+00:00</updated>"
      "<author><name>stowlet</name><uri>https://stowlet.org/</uri></author>"
      "<generator version=\"0.4.0\">stowlet</generator>"
      // An entry without content is exactly what it was before content existed.
      "<entry><title>Plain</title><id>" +
      id +
      "</id><updated>2024-05-01T09:00:00.000000005+00:00</updated>"
      "<link href=\"https://a.test/plain\" rel=\"alternate\"/><summary>No copy</summary></entry>"
      "<entry><title>Read</title><id>" +
      id +
      "</id><updated>2024-05-01T09:00:00.000000005+00:00</updated>"
      "<author><name>Ann</name></author><link href=\"https://a.test/read?x=1&amp;y=2\" rel=\"alternate\"/>"
      "<summary>With a copy</summary><content type=\"html\">&lt;h2&gt;Caf\u00e9 &amp;amp; \u201cquotes\u201d"
      "&lt;/h2&gt;\n&lt;p&gt;a &lt; b &gt; c &apos;d&apos; &quot;e&quot;\uFFFD&lt;/p&gt;\n&lt;pre&gt;x\n y"
      "&lt;/pre&gt;</content></entry></feed>";
  const std::string written = atom::write_document(feed.document);
  EXPECT_EQ(written, expected);

  auto read = atom::read_document(written);
  ASSERT_TRUE(read) << read.error().message;
  // An XML reader returns line feeds only, so equality also shows that line ends and forbidden
  // characters were already replaced when the link was added, not first on writing.
  EXPECT_EQ(*read, feed.document);
  // Reading and writing again must not change the file, or escapes would pile up with each save.
  EXPECT_EQ(atom::write_document(*read), written);
}

TEST(AddLink, ContentGoesIntoEveryEntryButAVideoLinks) {
  struct Case {
    int line;
    std::string_view url;
    std::optional<std::string> content;
    // Empty content still produces a content element; only a missing value or a recognised video
    // link leaves it out.
    bool has_content;
  };
  const Case cases[] = {
      {__LINE__, "https://a.test/", "<p>Text</p>", true},
      {__LINE__, "https://a.test/", "", true},
      {__LINE__, "https://a.test/", std::nullopt, false},
      {__LINE__, "https://www.youtube.com/watch?v=abc123", "<p>Text</p>", false},
      {__LINE__, "https://youtu.be/abc123", "<p>Text</p>", false},
      // Not a video link: no id on that path.
      {__LINE__, "https://www.youtube.com/shorts/abc123", "<p>Text</p>", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Feed feed = feed_with({});
    ASSERT_TRUE(feed.add_link(parse(c.url), PageInfo{"T", "D", std::nullopt, c.content}, fixed_now));
    const atom::Entry& entry = feed.document.entries.at(0);
    if (c.has_content) {
      // Only the value and the type `html` are set; the other fields of the content stay empty.
      EXPECT_EQ(entry.content, (atom::Content{std::nullopt, std::nullopt, *c.content, std::nullopt, "html"}));
    } else {
      EXPECT_FALSE(entry.content);
    }
    // The summary is what it is without content: the player for a video, else the description.
    Feed without = feed_with({});
    // The same link and page without content go into a second feed. Only the summaries are
    // compared, because the two entries need not have the same id.
    ASSERT_TRUE(without.add_link(parse(c.url), PageInfo{"T", "D", std::nullopt, std::nullopt}, fixed_now));
    EXPECT_EQ(entry.summary, without.document.entries.at(0).summary);
  }
}

}  // namespace
}  // namespace stowlet::feed
