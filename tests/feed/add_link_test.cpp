#include "feed/feed.hpp"

#include <gtest/gtest.h>

#include <boost/url/parse.hpp>

#include "base/constants.hpp"
#include "feed/atom_writer.hpp"
#include "support/log_capture.hpp"

namespace stowlet::feed {
namespace {

using namespace std::chrono;

const Instant NOW = sys_days{year{2024} / 5 / 1} + hours{9} + nanoseconds{5};
Instant fixed_now() { return NOW; }

boost::urls::url_view parse(std::string_view text) { return boost::urls::parse_uri(text).value(); }

Feed feed_with(std::vector<std::string> hrefs) {
  Feed feed = Feed::create("links.xml", fixed_now).value();
  for (std::string& href : hrefs) {
    atom::Entry entry;
    entry.links.push_back({std::move(href), "related", {}, {}, {}, {}});
    feed.document.entries.push_back(std::move(entry));
  }
  return feed;
}

std::string player(std::string_view escaped_id) {
  return "<iframe width=\"560\" height=\"315\" src=\"https://www.youtube.com/embed/" +
         std::string(escaped_id) +
         "\" title=\"YouTube video player\" frameborder=\"0\" allow=\"accelerometer; autoplay; "
         "clipboard-write; encrypted-media; gyroscope; picture-in-picture; web-share\" "
         "referrerpolicy=\"strict-origin-when-cross-origin\" allowfullscreen></iframe>";
}

TEST(AddLink, AddsAnEntryForThePage) {
  Feed feed = feed_with({});
  feed.document.generator = atom::Generator{"other", "http://other/", "9"};
  test::LogCapture log("info");
  EXPECT_EQ(AddOutcome::Added, feed.add_link(parse("https://example.org/a?b=1"),
                             PageInfo{"Example", "A page", std::nullopt}, fixed_now));
  EXPECT_EQ(log.records(),
            std::vector<std::string>{"INFO stowlet::feed Add https://example.org/a?b=1"});

  ASSERT_EQ(feed.document.entries.size(), 1u);
  const atom::Entry& entry = feed.document.entries[0];
  EXPECT_EQ(entry.title, atom::Text::plain("Example"));
  EXPECT_TRUE(entry.id.starts_with("tag:stowlet.org,2024:"));
  EXPECT_NE(entry.id, feed.document.id);
  EXPECT_EQ(entry.updated, base::DateTime::from(NOW));
  EXPECT_TRUE(entry.authors.empty());
  EXPECT_EQ(entry.links,
            (std::vector<atom::Link>{{"https://example.org/a?b=1", "alternate", {}, {}, {}, {}}}));
  EXPECT_EQ(entry.summary, atom::Text::plain("A page"));
  EXPECT_FALSE(entry.published || entry.rights || entry.source || entry.content);
  EXPECT_TRUE(entry.categories.empty() && entry.contributors.empty() && entry.extensions.empty());
  EXPECT_EQ(feed.document.updated, entry.updated);
  EXPECT_EQ(feed.document.generator, (atom::Generator{"stowlet", std::nullopt, std::string(base::VERSION)}));

  EXPECT_EQ(AddOutcome::Added, feed.add_link(parse("https://example.org/b"),
                             PageInfo{std::nullopt, std::nullopt, "Ann"}, fixed_now));
  const atom::Entry& second = feed.document.entries.at(1);
  EXPECT_EQ(second.title, atom::Text::plain("Untitled"));
  EXPECT_EQ(second.authors, (std::vector<atom::Person>{{"Ann", std::nullopt, std::nullopt}}));
}

TEST(AddLink, RefusesADuplicateOfAnyLinkAndChangesNothing) {
  Feed feed = feed_with({"https://a.test/x", "https://example.org/Page"});
  const std::string before = atom::write_document(feed.document);
  test::LogCapture log("trace");
  EXPECT_EQ(AddOutcome::Duplicate, feed.add_link(parse("https://example.org/Page"), PageInfo{"T", {}, {}}, fixed_now));
  EXPECT_EQ(atom::write_document(feed.document), before);
  EXPECT_TRUE(log.records().empty());
  // Byte for byte: another case in the path is another link.
  EXPECT_EQ(AddOutcome::Added, feed.add_link(parse("https://example.org/page"), PageInfo{}, fixed_now));
  EXPECT_EQ(feed.document.entries.size(), 3u);
}

TEST(AddLink, SummaryIsThePlayerTheDescriptionOrALink) {
  struct Case {
    int line;
    std::string_view url;
    std::optional<std::string> description;
    atom::Text summary;
  };
  const std::string link_to_a =
      "<a href=\"https://a.test/?x=1&amp;copy=2\">https://a.test/?x=1&amp;copy=2</a>";
  const Case cases[] = {
      {__LINE__, "https://www.youtube.com/watch?v=abc123&t=10", std::nullopt,
       atom::Text::html(player("abc123"))},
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
    ASSERT_TRUE(feed.add_link(parse(c.url), PageInfo{"T", c.description, std::nullopt}, fixed_now));
    EXPECT_EQ(feed.document.entries.at(0).summary, c.summary);
  }
}

TEST(AddLink, ControlCharactersFromThePageCannotBreakTheFile) {
  Feed feed = feed_with({});
  ASSERT_TRUE(feed.add_link(parse("https://a.test/"),
                            PageInfo{"a\x01"
                                    "b\tc\xEF\xBF\xBE",
                                    "bad \xFF byte", "x\x1F"},
                            fixed_now));
  const atom::Entry& entry = feed.document.entries.at(0);
  EXPECT_EQ(entry.title.value, "a\uFFFDb\tc\uFFFD");
  EXPECT_EQ(entry.summary->value, "bad \uFFFD byte");
  EXPECT_EQ(entry.authors.at(0).name, "x\uFFFD");
}

}  // namespace
}  // namespace stowlet::feed
