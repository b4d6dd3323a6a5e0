/*
 * Exercises read_document, which turns the text of a feed into a Document or into an error whose
 * message is compared exactly. Failing inputs come first, then input with unknown elements and
 * missing parts, then a full hand-written feed. Two tests send a document on through
 * write_document and back through read_document, so the reader and the writer must agree on every
 * field the comparison covers. The later tests vary the size of the first piece handed to the
 * reader, put broken text after the end tag and go past the nesting limit. HAND_WRITTEN serves two
 * tests, and one of them depends on its exact text.
 */
#include "feed/internal/atom_reader.hpp"

#include <gtest/gtest.h>

#include "feed/internal/atom_writer.hpp"

namespace stowlet::feed::atom {
namespace {

// The result is dereferenced without a check, so pass only text that parses as a full RFC 3339
// timestamp.
base::DateTime at(std::string_view text) { return *base::parse_rfc3339(text); }

TEST(AtomReader, FailsWithTheFixedMessagesOrExpatsOwn) {
  struct Case {
    int line;
    std::string_view input;
    std::string_view message;
  };
  // Input that merely stops early gives UNEXPECTED_END, even inside a tag name or halfway through
  // a UTF-8 character, as with the lone \xC3. Parser messages carry a position counted from one:
  // in <feed><title>x</b> the two opening tags take 13 characters, x is the 14th, and the b of the
  // wrong end tag is the 17th. A quoted bad value appears exactly as read, so the timestamp with a
  // leading space leaves two spaces after "than".
  const Case cases[] = {
      {__LINE__, "", UNEXPECTED_END},
      {__LINE__, "<?xml version=\"1.0\"?>\n<!-- nothing here -->\n", UNEXPECTED_END},
      {__LINE__, "<feed><title>x</title>", UNEXPECTED_END},
      {__LINE__, "<feed><entry><title>x</ti", UNEXPECTED_END},
      {__LINE__, "<feed><title>caf\xC3", UNEXPECTED_END},
      {__LINE__, "<rss version=\"2.0\"><channel/></rss>", NOT_A_FEED},
      {__LINE__, "<atom:feed xmlns:atom=\"http://www.w3.org/2005/Atom\"/>", NOT_A_FEED},
      {__LINE__, "<feed><updated>2024-01-01</updated></feed>",
       "timestamps must be formatted by RFC3339, rather than 2024-01-01"},
      {__LINE__, "<feed><entry><published> 2024-01-01T00:00:00Z</published></entry></feed>",
       "timestamps must be formatted by RFC3339, rather than  2024-01-01T00:00:00Z"},
      {__LINE__, "<feed><entry><summary type=\"HTML\">x</summary></entry></feed>",
       "Unsupported value of attribute type: 'HTML'."},
      {__LINE__, "<feed><subtitle type=\"\"/></feed>", "Unsupported value of attribute type: ''."},
      {__LINE__, "<feed><title>x</b></feed>", "mismatched tag at line 1, column 17"},
      {__LINE__, "<feed>\n<title>\xFF</title></feed>", "not well-formed (invalid token) at line 2, column 8"},
      // An undefined entity fails even in content that is skipped.
      {__LINE__, "<feed><unknown>&nbsp;</unknown></feed>", "undefined entity at line 1, column 16"},
      {__LINE__, "<feed></feed", UNEXPECTED_END},
  };
  for (const Case& c : cases) {
    // The cases share one set of assertions, so the trace adds the table row's own line to a
    // failure message.
    SCOPED_TRACE(c.line);
    auto document = read_document(c.input);
    // An ASSERT leaves the whole test, so error() is not reached on a successful read, and the
    // rows after a failing one do not run.
    ASSERT_FALSE(document);
    EXPECT_EQ(document.error().message, c.message);
  }
}

// Entities declared in the file are refused, so nothing can expand without bound, and nothing
// outside the file is ever read.
TEST(AtomReader, RefusesDeclaredEntitiesAndLoadsNothingExternal) {
  // The inputs cover nested internal entities, an external entity and an external parameter
  // entity. In the first, a holds 10 characters, b ten copies of a and c ten copies of b, so a
  // single &c; would stand for 1000 characters.
  const std::string_view refused[] = {
      "<!DOCTYPE feed [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
      "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">]><feed><title>&c;</title></feed>",
      "<!DOCTYPE feed [<!ENTITY x SYSTEM \"file:///etc/hostname\">]><feed><id>&x;</id></feed>",
      "<!DOCTYPE feed [<!ENTITY % p SYSTEM \"file:///etc/hostname\"> %p;]><feed/>",
  };
  for (std::string_view input : refused) {
    SCOPED_TRACE(input);
    auto document = read_document(input);
    ASSERT_FALSE(document);
    EXPECT_EQ(document.error().message, "entity declarations are not supported");
  }
  // An external DTD is never fetched, so its entities stay undefined.
  auto external = read_document("<!DOCTYPE feed SYSTEM \"file:///etc/hostname\"><feed><id>&x;</id></feed>");
  ASSERT_FALSE(external);
  // The document type declaration takes 45 characters, <feed> 6 and <id> 4, which puts the
  // ampersand of &x; at column 56.
  EXPECT_EQ(external.error().message, "undefined entity at line 1, column 56");
  // A document type declaration without entities is passed over.
  auto plain = read_document("<!DOCTYPE feed><feed><id>i</id></feed>");
  ASSERT_TRUE(plain) << plain.error().message;
  EXPECT_EQ(plain->id, "i");
}

TEST(AtomReader, ReadsWhatTheRulesAllowAndSkipsTheRest) {
  // The input opens with a byte order mark, a comment and a processing instruction, none of which
  // may hide the feed tag. The id and entry inside <unknown> must go with it: if they leaked out,
  // the document would have an id and a third entry. The ex prefix is never declared, yet ex:thing
  // must still be read as an extension.
  auto document = read_document(
      "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!-- hand made -->\n<?pi x?>\n"
      "<feed other=\"ignored\">\n  <title>A &amp; B &#x263A; <![CDATA[<raw>]]></title>\n"
      "  <unknown><id>not mine</id><entry/></unknown>\n"
      "  <entry><title type=\"text\">first</title><link href=\"http://a/\"/><author><name>N</name>"
      "<nick>skipped</nick></author><summary type=\"html\">&lt;b&gt;</summary></entry>\n"
      "  <entry><id>second</id><content src=\"http://c/\"/></entry>\n"
      "  <ex:thing ex:attr=\"1\">t</ex:thing>\n"
      "</feed>\n<trailing>never read, not even &undefined;");
  ASSERT_TRUE(document) << document.error().message;
  // Escaped text, a character reference and a CDATA section run together into one plain string,
  // with the CDATA markers gone.
  EXPECT_EQ(document->title, Text::plain("A & B \u263A <raw>"));
  // A missing id is no error and leaves an empty string, just as a missing updated leaves the
  // start of 1970.
  EXPECT_EQ(document->id, "");
  EXPECT_EQ(document->updated, at("1970-01-01T00:00:00Z"));
  EXPECT_TRUE(document->namespaces.empty());
  ASSERT_EQ(document->entries.size(), 2u);
  const Entry& first = document->entries[0];
  EXPECT_EQ(first.title, Text::plain("first"));
  EXPECT_EQ(first.updated, at("1970-01-01T00:00:00Z"));
  // The input gives only href, so "alternate" is the default the reader fills in for rel.
  EXPECT_EQ(first.links, (std::vector<Link>{{"http://a/", "alternate", {}, {}, {}, {}}}));
  EXPECT_EQ(first.authors, (std::vector<Person>{{"N", std::nullopt, std::nullopt}}));
  EXPECT_EQ(first.summary, Text::html("<b>"));
  // Only src is set. The empty content element leaves the value absent rather than an empty
  // string.
  EXPECT_EQ(document->entries[1].content,
            (Content{std::nullopt, std::nullopt, std::nullopt, "http://c/", std::nullopt}));
  ExtensionMap extensions;
  add_extension(extensions, {"ex:thing", "t", {{"ex:attr", "1"}}, {}});
  EXPECT_EQ(document->extensions, extensions);

  // Written back with the Atom namespace, and the bytes are then stable.
  const std::string written = write_document(*document);
  EXPECT_TRUE(
      written.starts_with("<?xml version=\"1.0\"?>\n<feed xmlns=\"http://www.w3.org/2005/Atom\"><title>A &amp; B"));
  auto again = read_document(written);
  ASSERT_TRUE(again) << again.error().message;
  // The default namespace added by the writer is not recorded among the prefixes, so the second
  // document still equals the first, whose namespaces are empty.
  EXPECT_EQ(*again, *document);
  EXPECT_EQ(write_document(*again), written);
}

// A feed as a person might write it, using what the program never creates.
constexpr std::string_view HAND_WRITTEN = R"(<?xml version="1.0" encoding="UTF-8"?>
<feed xmlns="http://www.w3.org/2005/Atom" xmlns:media="http://search.yahoo.com/mrss/"
      xmlns:dc="http://purl.org/dc/elements/1.1/" xml:base="http://example.org/" xml:lang="en">
  <title type="xhtml"><div xmlns="http://www.w3.org/1999/xhtml">My <b>links</b> &amp; more<br/><!-- c --></div></title>
  <subtitle type="html">&lt;i&gt;curated&lt;/i&gt;</subtitle>
  <id>urn:uuid:60a76c80-d399-11d9-b93C-0003939e0af6</id>
  <updated>2024-05-01T11:30:00.25+02:00</updated>
  <rights xml:lang="de">© me</rights>
  <author><name>Ann</name><email>ann@example.org</email></author>
  <contributor><name>Bob</name><uri>http://bob.example/</uri></contributor>
  <category term="reading" scheme="http://example.org/tags" label="Reading"/>
  <generator uri="http://gen.example/" version="2">Gen</generator>
  <icon>/icon.png</icon>
  <logo>/logo.png</logo>
  <link rel="self" href="http://example.org/feed.xml" type="application/atom+xml" hreflang="en" title="Me" length="100"/>
  <dc:rights>CC0</dc:rights>
  <media:group media:kind="x">
    <media:title>Group</media:title>
    <media:content url="http://example.org/a.mp4"/>
    <media:content url="http://example.org/b.mp4"/>
  </media:group>
  <entry>
    <title xml:base="http://t/" type="html">One &lt;3</title>
    <id>tag:example.org,2024:1</id>
    <updated>2024-04-30T23:00:00-01:00</updated>
    <published>2024-04-30T20:00:00Z</published>
    <category term="a"/><category term="b"/>
    <link href="http://example.org/1"/>
    <link rel="enclosure" href="http://example.org/1.mp3" type="audio/mpeg" length="1234"/>
    <source>
      <title>Elsewhere</title><id>urn:else</id><updated>2024-01-01T00:00:00Z</updated>
      <author><name>Else</name></author><link href="http://else.example/"/>
      <rights>theirs</rights>
    </source>
    <summary>Plain &amp; simple</summary>
    <content type="xhtml" xml:lang="en"><div xmlns="http://www.w3.org/1999/xhtml"><p class="x">Hi &lt; <![CDATA[there]]></p></div></content>
    <media:thumbnail url="http://example.org/1.jpg" width="120"/>
    <dc:subject>links</dc:subject>
  </entry>
  <entry>
    <title>Two</title>
    <id>tag:example.org,2024:2</id>
    <updated>2024-05-01T00:00:00Z</updated>
    <content type="text/plain">body</content>
  </entry>
</feed>
)";

TEST(AtomReader, HandWrittenFeedSurvivesReadAndWrite) {
  auto document = read_document(HAND_WRITTEN);
  ASSERT_TRUE(document) << document.error().message;

  EXPECT_EQ(document->title.type, TextType::Xhtml);
  // XHTML text is kept as markup: the div, the comment and the escaped ampersand stay as written
  // instead of being decoded.
  EXPECT_EQ(document->title.value,
            "<div xmlns=\"http://www.w3.org/1999/xhtml\">My <b>links</b> &amp; more<br/><!-- c "
            "--></div>");
  // The map holds prefixed declarations only. The default Atom namespace, and the one on the
  // nested div, do not appear in it.
  EXPECT_EQ(document->namespaces, (std::map<std::string, std::string>{{"dc", "http://purl.org/dc/elements/1.1/"},
                                                                      {"media", "http://search.yahoo.com/mrss/"}}));
  EXPECT_EQ(document->base, "http://example.org/");
  EXPECT_EQ(document->lang, "en");
  // 11:30 at +02:00 is 09:30 UTC. The fraction .25 becomes 250,000,000 nanoseconds, and the offset
  // is kept as 120 minutes, so the writer can give back the original local time.
  EXPECT_EQ(document->updated, (base::DateTime{at("2024-05-01T09:30:00Z").seconds, 250'000'000, 120}));
  EXPECT_EQ(document->rights, (Text{"© me", TextType::Text, std::nullopt, "de"}));
  EXPECT_EQ(document->links[0],
            (Link{"http://example.org/feed.xml", "self", "en", "application/atom+xml", "Me", "100"}));
  // Extensions are looked up by prefix, then by full name with its prefix, then by position among
  // elements of the same name.
  const Extension& group = document->extensions.at("media").at("media:group").at(0);
  // The line breaks and spaces between the child elements do not count as a value.
  EXPECT_EQ(group.value, std::nullopt);
  EXPECT_EQ(group.attributes, (std::vector<Attribute>{{"media:kind", "x"}}));
  EXPECT_EQ(group.children.at("media:content").size(), 2u);
  EXPECT_EQ(group.children.at("media:title").at(0).value, "Group");

  ASSERT_EQ(document->entries.size(), 2u);
  const Entry& entry = document->entries[0];
  // Unlike XHTML, HTML text is decoded once, so &lt;3 in the file is held as <3.
  EXPECT_EQ(entry.title, (Text{"One <3", TextType::Html, "http://t/", std::nullopt}));
  EXPECT_EQ(entry.categories.size(), 2u);
  EXPECT_EQ(entry.links[1].rel, "enclosure");
  ASSERT_TRUE(entry.source);
  EXPECT_EQ(entry.source->authors.at(0).name, "Else");
  EXPECT_EQ(entry.source->rights, Text::plain("theirs"));
  ASSERT_TRUE(entry.content);
  // Inside XHTML the CDATA section survives with its markers, whereas in a plain title it is
  // unwrapped.
  EXPECT_EQ(entry.content->value,
            "<div xmlns=\"http://www.w3.org/1999/xhtml\"><p class=\"x\">Hi &lt; "
            "<![CDATA[there]]></p></div>");
  EXPECT_EQ(entry.extensions.at("dc").at("dc:subject").at(0).value, "links");
  EXPECT_EQ(document->entries[1].content->value, "body");

  const std::string written = write_document(*document);
  auto again = read_document(written);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(*again, *document);
  EXPECT_EQ(write_document(*again), written);
}

TEST(AtomReader, PieceBoundariesDoNotMatter) {
  std::string input(HAND_WRITTEN);
  // Long enough for several growing pieces, with text crossing their boundaries.
  const std::string long_title(3 * 8192 + 17, 'x');
  // The 18 is the length of <title>Two</title>. That text has to stay in HAND_WRITTEN, since
  // replace throws when find does not locate it.
  input.replace(input.find("<title>Two</title>"), 18, "<title>" + long_title + "</title>");
  auto whole = read_document(input);
  ASSERT_TRUE(whole) << whole.error().message;
  EXPECT_EQ(whole->entries[1].title.value, long_title);
  // The sizes 1 and 7 cut through the XML declaration at the start, and 0 must also work rather
  // than stall or fail. Each result is compared with the read that uses the default size.
  for (std::size_t first_piece : {0, 1, 7, 4096}) {
    SCOPED_TRACE(first_piece);
    auto document = read_document(input, first_piece);
    ASSERT_TRUE(document) << document.error().message;
    EXPECT_EQ(*document, *whole);
  }
}

TEST(AtomReader, StopsAtTheEndTag) {
  // What follows the end tag is not parsed, so it cannot fail the read, however broken.
  for (const std::size_t first_piece : {std::size_t{1}, FIRST_PIECE}) {
    // Changing the first piece moves the place of the end tag within a piece, and the result may
    // not depend on that.
    SCOPED_TRACE(first_piece);
    auto document = read_document("<feed><id>x</id></feed><<&garbage", first_piece);
    ASSERT_TRUE(document) << document.error().message;
    EXPECT_EQ(document->id, "x");
  }
}

TEST(AtomReader, RefusesExtensionsNestedBeyondTheLimit) {
  std::string input = "<feed>";
  // The <= makes one opening tag more than the limit allows. None is closed, so a reader that
  // ignored the depth would report the end of input instead, and the message below tells the two
  // apart.
  for (std::size_t i = 0; i <= MAX_EXTENSION_DEPTH; ++i) input += "<x:a>";
  auto document = read_document(input);
  ASSERT_FALSE(document);
  EXPECT_EQ(document.error().message, "extension elements are nested too deeply");
}

}  // namespace
}  // namespace stowlet::feed::atom
