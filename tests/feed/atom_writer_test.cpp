/*
 * Pins the exact bytes that write_document and append_document produce from a Document built in
 * memory. Most tests start from minimal(), change one thing and look for the expected fragment,
 * while MINIMAL_HEAD holds the matching output up to the closing tag. One test fills nearly all
 * fields and compares the complete text, which fixes the order of elements and attributes. The
 * last one builds a large document and its expected text side by side to check that nothing is
 * lost or reordered as the output grows.
 */
#include "feed/internal/atom_writer.hpp"

#include <gtest/gtest.h>

#include "base/constants.hpp"

namespace stowlet::feed::atom {
namespace {

using namespace std::chrono;

// The offset in the text remains part of the value: 11:30:00.5+02:00 is written later as
// 11:30:00.500+02:00 and not converted to UTC.
base::DateTime at(std::string_view text) { return *base::parse_rfc3339(text); }

// MINIMAL_HEAD spells out the output for these values, so a change here needs the same change
// there.
Document minimal() {
  Document document;
  document.title = Text::plain("stowlet");
  document.id = "tag:stowlet.org,2024:abc";
  document.updated = at("2024-05-01T09:30:00Z");
  document.authors.push_back({"stowlet", std::nullopt, "https://stowlet.org/"});
  document.generator = Generator{"stowlet", std::nullopt, std::string(base::VERSION)};
  return document;
}

// It stops before the closing feed tag so that a test can append entries to it. The Z of the
// timestamp comes out as +00:00.
const std::string MINIMAL_HEAD =
    "<?xml version=\"1.0\"?>\n<feed xmlns=\"http://www.w3.org/2005/Atom\"><title>stowlet</title>"
    "<id>tag:stowlet.org,2024:abc</id><updated>2024-05-01T09:30:00+00:00</updated>"
    "<author><name>stowlet</name><uri>https://stowlet.org/</uri></author>"
    "<generator version=\"" +
    std::string(base::VERSION) + "\">stowlet</generator>";

TEST(AtomWriter, WritesAFeedWithoutEntriesAsTheInitialDocumentLooks) {
  EXPECT_EQ(write_document(minimal()), std::string(MINIMAL_HEAD) + "</feed>");
}

TEST(AtomWriter, EscapesExactlyTheFiveXmlCharacters) {
  Document document = minimal();
  // Tab, line feed, carriage return and the non-ASCII letter must pass through unchanged beside
  // the five escaped characters.
  document.title = Text::plain("a&b<c>d'e\"f\tg\nh é\r");
  // Attribute values get the same escapes as element text, apostrophes included, although the
  // attributes themselves are in double quotes.
  document.links.push_back({"https://x.test/?a=1&b='2'", "alternate", {}, {}, "\"<>\"", {}});
  const std::string bytes = write_document(document);
  EXPECT_NE(bytes.find("<title>a&amp;b&lt;c&gt;d&apos;e&quot;f\tg\nh é\r</title>"), std::string::npos);
  EXPECT_NE(bytes.find("<link href=\"https://x.test/?a=1&amp;b=&apos;2&apos;\" rel=\"alternate\" "
                       "title=\"&quot;&lt;&gt;&quot;\"/>"),
            std::string::npos);
}

TEST(AtomWriter, FindsMarkupCharactersAtEveryPositionOfLongText) {
  const std::pair<char, std::string_view> escapes[] = {
      {'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}, {'\'', "&apos;"}, {'"', "&quot;"}};
  // A search that takes several bytes at a time could miss a character at one particular offset,
  // so each escape is tried at all 40 positions.
  for (std::size_t position = 0; position < 40; ++position) {
    for (const auto& [character, entity] : escapes) {
      std::string value(40, '=');
      value[position] = character;
      std::string expected = value;
      // The expected text is made from the same value. With & at position 0 it becomes &amp;
      // followed by 39 equals signs, which need no escape themselves.
      expected.replace(position, 1, entity);
      Document document = minimal();
      document.id = value;
      EXPECT_NE(write_document(document).find("<id>" + expected + "</id>"), std::string::npos)
          << position << " " << character;
    }
  }
}

TEST(AtomWriter, WritesDatesWithZeroThreeSixOrNineFractionDigits) {
  struct Case {
    int line;
    std::uint32_t nanoseconds;
    std::string_view expected;
  };
  // The fraction grows in groups of three digits and takes the shortest group that loses nothing:
  // 120,000,000 gives .120 and not .12, and 123,456,000 gives .123456.
  const Case cases[] = {
      {__LINE__, 0, "<updated>2024-05-01T09:30:00+00:00</updated>"},
      {__LINE__, 120'000'000, "<updated>2024-05-01T09:30:00.120+00:00</updated>"},
      {__LINE__, 123'456'000, "<updated>2024-05-01T09:30:00.123456+00:00</updated>"},
      {__LINE__, 123'456'789, "<updated>2024-05-01T09:30:00.123456789+00:00</updated>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Document document = minimal();
    document.updated.nanoseconds = c.nanoseconds;
    EXPECT_NE(write_document(document).find(c.expected), std::string::npos);
  }
}

// Every field, to pin the order of elements and attributes and the form of each element.
TEST(AtomWriter, WritesEveryFieldInItsFixedPlace) {
  Document document;
  document.title = {"T", TextType::Html, "http://b/", "en"};
  // An empty id is still written, as <id></id>, while optional fields left unset produce no
  // element.
  document.id = "";
  document.updated = at("2024-05-01T11:30:00.5+02:00");
  document.authors.push_back({"A", "a@x.test", "http://a/"});
  document.categories.push_back({"c1", std::nullopt, std::nullopt});
  document.categories.push_back({"c2", "http://s/", "L"});
  document.contributors.push_back({"C", std::nullopt, std::nullopt});
  document.generator = Generator{"G", "http://g/", std::nullopt};
  document.icon = "i.png";
  document.links.push_back({"http://l/", "self", "de", "application/atom+xml", "LT", "12"});
  // An optional that holds an empty string counts as set, so <logo></logo> is expected.
  document.logo = "";
  // XHTML values go out as they are. The &amp; must not be escaped a second time, which is why the
  // value has to be well-formed markup already.
  document.rights =
      Text{"<div xmlns=\"http://www.w3.org/1999/xhtml\">R &amp; r</div>", TextType::Xhtml, std::nullopt, std::nullopt};
  document.subtitle = Text::plain("S");
  // The map sorts by prefix, so dc is declared before media despite the order given here.
  document.namespaces = {{"media", "http://search.yahoo.com/mrss/"}, {"dc", "http://purl.org/dc/"}};
  document.base = "http://base/";
  document.lang = "en-GB";

  Entry entry;
  entry.title = Text::plain("E");
  entry.id = "e1";
  entry.updated = at("1970-01-01T00:00:00Z");
  entry.links.push_back({"http://e/", "alternate", {}, {}, {}, {}});
  entry.published = at("2024-01-02T03:04:05.000006Z");
  entry.rights = Text::plain("r");
  Source source;
  source.title = Text::plain("ST");
  source.id = "s";
  source.updated = at("2024-01-01T00:00:00Z");
  source.authors.push_back({"SA", std::nullopt, std::nullopt});
  source.generator = Generator{"SG", std::nullopt, "1"};
  source.links.push_back({"http://s/", "alternate", {}, {}, {}, {}});
  source.subtitle = Text::plain("SS");
  entry.source = source;
  entry.summary = Text::html("<b>s</b>");
  // The type is text/html, not xhtml, so this value is escaped to &lt;p&gt;. The second entry's
  // content has type xhtml, and its <p> is written raw.
  entry.content = Content{"http://cb/", "fr", "<p>x</p>", "http://src/", "text/html"};
  add_extension(entry.extensions, {"media:thumbnail", std::nullopt, {{"url", "http://t/"}}, {}});
  document.entries.push_back(entry);

  Entry second;
  second.title = Text::plain("F");
  second.updated = at("2024-05-01T09:30:00Z");
  second.content = Content{std::nullopt, std::nullopt, "<p>raw</p>", std::nullopt, "xhtml"};
  document.entries.push_back(second);

  Extension group{"media:group", std::nullopt, {}, {}};
  // The title is added first but comes out after media:content, because children are written in
  // the order of their names.
  group.children["media:title"].push_back({"media:title", "x & y", {{"type", "plain"}}, {}});
  group.children["media:content"].push_back({"media:content", std::nullopt, {}, {}});
  add_extension(document.extensions, group);
  // Extensions are grouped by name and sorted, so dc:creator precedes dc:subject. Elements with
  // the same name keep the order in which they were added, so "two" stays ahead of "one".
  add_extension(document.extensions, {"dc:subject", "two", {}, {}});
  // An empty value is written as an opening and a closing tag, while an absent value gives the
  // short form, as for media:content.
  add_extension(document.extensions, {"dc:creator", "", {}, {}});
  add_extension(document.extensions, {"dc:subject", "one", {}, {}});

  // In the feed, entries follow the feed's own fields and come before its extensions. Plain text
  // carries no type attribute.
  EXPECT_EQ(write_document(document),
            "<?xml version=\"1.0\"?>\n"
            "<feed xmlns=\"http://www.w3.org/2005/Atom\" xmlns:dc=\"http://purl.org/dc/\" "
            "xmlns:media=\"http://search.yahoo.com/mrss/\" xml:base=\"http://base/\" xml:lang=\"en-GB\">"
            "<title xml:base=\"http://b/\" xml:lang=\"en\" type=\"html\">T</title><id></id>"
            "<updated>2024-05-01T11:30:00.500+02:00</updated>"
            "<author><name>A</name><email>a@x.test</email><uri>http://a/</uri></author>"
            "<category term=\"c1\"/><category term=\"c2\" scheme=\"http://s/\" label=\"L\"/>"
            "<contributor><name>C</name></contributor><generator uri=\"http://g/\">G</generator>"
            "<icon>i.png</icon><link href=\"http://l/\" rel=\"self\" hreflang=\"de\" "
            "type=\"application/atom+xml\" title=\"LT\" length=\"12\"/><logo></logo>"
            "<rights type=\"xhtml\"><div xmlns=\"http://www.w3.org/1999/xhtml\">R &amp; r</div></rights>"
            "<subtitle>S</subtitle>"
            "<entry><title>E</title><id>e1</id><updated>1970-01-01T00:00:00+00:00</updated>"
            "<link href=\"http://e/\" rel=\"alternate\"/>"
            "<published>2024-01-02T03:04:05.000006+00:00</published><rights>r</rights>"
            "<source><title>ST</title><id>s</id><updated>2024-01-01T00:00:00+00:00</updated>"
            "<author><name>SA</name></author><generator version=\"1\">SG</generator>"
            "<link href=\"http://s/\" rel=\"alternate\"/><subtitle>SS</subtitle></source>"
            "<summary type=\"html\">&lt;b&gt;s&lt;/b&gt;</summary>"
            "<content xml:base=\"http://cb/\" xml:lang=\"fr\" type=\"text/html\" src=\"http://src/\">"
            "&lt;p&gt;x&lt;/p&gt;</content><media:thumbnail url=\"http://t/\"/></entry>"
            "<entry><title>F</title><id></id><updated>2024-05-01T09:30:00+00:00</updated>"
            "<content type=\"xhtml\"><p>raw</p></content></entry>"
            "<dc:creator></dc:creator><dc:subject>two</dc:subject><dc:subject>one</dc:subject>"
            "<media:group><media:content/><media:title type=\"plain\">x &amp; y</media:title>"
            "</media:group></feed>");
}

// The bytes grow in steps of the target's own storage; pieces that end exactly at a step, cross
// one or are longer than one must all arrive whole and in order, after what the target held.
TEST(AtomWriter, AppendsTheWholeDocumentAfterWhatTheTargetHolds) {
  Document document = minimal();
  std::string expected = std::string(MINIMAL_HEAD);
  // Below i = 28 the product stays under 1009, so the length is simply 37 times i; at 28 it wraps
  // from 1036 to 27. Entry 0 has an empty run.
  for (std::size_t i = 0; i < 300; ++i) {
    // Lengths that vary by a prime put the step boundaries at every kind of place; one title is
    // longer than a step.
    const std::string run(i == 7 ? 200'000 : i * 37 % 1009, 'x');
    Entry entry;
    // The final & makes each title end in an escape, so a plain run and its replacement text both
    // get to meet the step boundaries.
    entry.title = Text::plain(run + "&");
    entry.id = std::to_string(i);
    document.entries.push_back(std::move(entry));
    // The entries never set updated, so the expected text holds the default, the start of 1970.
    expected += "<entry><title>" + run + "&amp;</title><id>" + std::to_string(i) +
                "</id><updated>1970-01-01T00:00:00+00:00</updated></entry>";
  }
  expected += "</feed>";

  // The strings exceed 200,000 characters, and EXPECT_EQ would print both of them on a failure.
  EXPECT_TRUE(write_document(document) == expected);
  std::string target = "held:";
  append_document(document, target);
  EXPECT_TRUE(target == "held:" + expected);
}

}  // namespace
}  // namespace stowlet::feed::atom
