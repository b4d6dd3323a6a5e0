/*
 * Checks how title, description and author are gathered from the bytes of an HTML page, including
 * text limits, encodings, read failures and trace records. Some tests wrap a body with serve and
 * pass it to extract_metadata, which pulls the bytes; others push pieces into a MetadataExtractor
 * with feed and then call finish. The tables are run at several piece sizes, because the result
 * must not depend on where a piece ends. Expected values are built with page, where an absent
 * field and an empty one are different results.
 */
#include "webpage/internal/metadata.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "support/log_capture.hpp"

namespace stowlet::webpage {
namespace {

using std::nullopt;

// A body read that serves `body` in pieces of at most `piece` bytes, optionally failing once
// everything has been served.
BodyRead serve(std::string_view body, std::size_t piece, std::optional<std::string> failure = nullopt) {
  // The lambda holds only a view of the body, so the caller's string must outlive the reads. The
  // position lives in the lambda, hence mutable, and a body that has been read needs a new serve
  // call to be read again.
  return [body, piece, failure,
          at = std::size_t{0}](std::span<char> buffer) mutable -> std::expected<std::size_t, std::string> {
    // Each read must be offered the whole buffer. This has to be EXPECT, since a fatal assertion
    // returns void and would not compile in a lambda with a result.
    EXPECT_EQ(buffer.size(), EXTRACT_BUFFER_SIZE);
    // Zero signals the end of the body. A failure takes its place only here, after the last byte
    // was handed over, so a failing read has still delivered the complete page.
    if (at == body.size()) {
      if (failure) return std::unexpected(*failure);
      return 0;
    }
    // A body of 10 bytes in pieces of 7 is read as 7, 3 and then 0. The piece must be at least 1,
    // as a count of 0 would look like the end of the body.
    const std::size_t count = std::min({piece, buffer.size(), body.size() - at});
    std::memcpy(buffer.data(), body.data() + at, count);
    at += count;
    return count;
  };
}

// Fields left out are expected to be absent, which is not the same as empty: page(nullopt) expects
// no title, page("") a title without text. The encoding_guessed mark is not set here.
WebPage page(std::optional<std::string> title, std::optional<std::string> description = nullopt,
             std::optional<std::string> author = nullopt) {
  return WebPage{std::move(title), std::move(description), std::move(author), std::nullopt};
}

// An absent field takes even an empty candidate, while a present one gives way only to a strictly
// greater byte count, so a tie keeps the earlier text.
TEST(ReplaceIfLonger, TakesAnyCandidateWhenAbsentAndOnlyLongerOnesWhenPresent) {
  struct Case {
    int line;
    std::optional<std::string> field;
    std::string candidate;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {__LINE__, nullopt, "", ""},
      {__LINE__, nullopt, "a", "a"},
      {__LINE__, "", "", ""},
      {__LINE__, "", "a", "a"},
      {__LINE__, "Ab", "Cd", "Ab"},
      {__LINE__, "Ab", "C", "Ab"},
      {__LINE__, "A", "Longer", "Longer"},
      {__LINE__, "\xC3\xA9", "abc", "abc"},  // bytes, not characters: 2 < 3
      {__LINE__, "\xC3\xA9", "ab", "\xC3\xA9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // The function changes its argument in place and the rows are const, so it works on a copy.
    auto field = c.field;
    replace_if_longer(field, c.candidate);
    EXPECT_EQ(field, c.expected);
  }
}

// Title elements and meta tags follow different rules. Text of title elements is joined across
// elements and keeps its outer white space, unless it is nothing but white space, which counts as
// absent. Meta contents are trimmed and compete by length within their field.
TEST(ExtractMetadata, FindsTitleDescriptionAndAuthor) {
  struct Case {
    int line;
    std::string html;
    WebPage expected;
  };
  // The og:title wins over the title element and is trimmed to Shared. That this is precedence and
  // not length shows in the row with an empty og:title, which still beats Page.
  const std::string two_titles = "<title>Page</title><meta property=\"og:title\" content=\" Shared \">";
  // Attribute names match in any case, but their values do not: NAME="description" counts and
  // name="Description" does not. Tags inside script, style and textarea are seen as tags, which is
  // why the script row yields xReal. Line breaks are normalised, so CR LF and a lone CR both
  // become LF.
  const std::vector<Case> cases = {
      {__LINE__, "<title>Example Domain</title>", page("Example Domain")},
      {__LINE__, "<title>\n  Example Domain\n</title>", page("\n  Example Domain\n")},
      {__LINE__, "<title>\r\n  Example Domain\r</title>", page("\n  Example Domain\n")},
      {__LINE__, two_titles, page("Shared")},
      {__LINE__, "<meta property=\"og:title\" content=\"\"><title>Page</title>", page("")},
      {__LINE__, "<meta property=og:title content=A><meta property=og:title content=Longer>", page("Longer")},
      {__LINE__, "<meta property=og:title content=Ab><meta property=og:title content=Cd>", page("Ab")},
      {__LINE__, "<meta name=description content=Short><meta property=og:description content='A longer text'>",
       page(nullopt, "A longer text")},
      {__LINE__, "<meta property=og:description content='A longer text'><meta name=description content=Short>",
       page(nullopt, "A longer text")},
      {__LINE__, "<meta property=\"og:type\" name=\"description\" content=\"x\">", page(nullopt)},
      {__LINE__, "<META NAME=\"description\" CONTENT=\"x\">", page(nullopt, "x")},
      {__LINE__, "<meta name=\"Description\" content=\"x\">", page(nullopt)},
      {__LINE__, "<meta property=\"OG:TITLE\" content=\"x\">", page(nullopt)},
      {__LINE__, "<meta name=author content=\"Jo Doe\"><meta name=author content=\"J\">",
       page(nullopt, nullopt, "Jo Doe")},
      {__LINE__, "<meta charset=\"utf-8\">", page(nullopt)},
      {__LINE__, "<title>a &amp; b</title>", page("a & b")},
      {__LINE__, "<title>A<b>B</b>C</title>", page("ABC")},
      {__LINE__, "<title>A<!-- x -->B</title>", page("AB")},
      {__LINE__, "<head><title>Site</title></head><body><svg><title>Icon</title></svg></body>", page("SiteIcon")},
      {__LINE__, "<script>document.write('<title>x</title>')</script><title>Real</title>", page("xReal")},
      {__LINE__, "<title>Open <b>to</b> the end", page("Open to the end")},
      {__LINE__, "<title/>Self<p>closing", page("Selfclosing")},
      {__LINE__, "<title>  \n </title>", page(nullopt)},
      {__LINE__, "<title>\xC2\xA0</title>", page(nullopt)},  // only Unicode white space
      // A page declared UTF-8: the token with a byte that is not UTF-8 is dropped whole.
      {__LINE__, "<meta charset=utf-8><title>Caf\xE9</title><title> ok</title>", page(" ok")},
      {__LINE__, "\xEF\xBB\xBF<title>A<b>Caf\xE9</b>C</title>", page("AC")},
      // Character references decoded before the UTF-8 test: &eacute; is valid UTF-8.
      {__LINE__, "<title>Caf&eacute; &#x1F600;</title>", page("Caf\xC3\xA9 \xF0\x9F\x98\x80")},
      {__LINE__, "<meta charset=utf-8><meta name=description content=\"caf\xE9\"><meta name=description content=ok>",
       page(nullopt, "ok")},
      // Trimmed by the Unicode White_Space property, not only ASCII.
      {__LINE__, "<meta property=og:title content=\"\xE3\x80\x80 Wide \xC2\xA0\n\">", page("Wide")},
      {__LINE__, "<meta name=description content=\"&nbsp;x&#x2003;\">", page(nullopt, "x")},
      // Length after trimming; equal lengths keep the first.
      {__LINE__, "<meta name=author content=\"   ab   \"><meta name=author content=cd>", page(nullopt, nullopt, "ab")},
      // The first of two equal attribute names wins; names come lower-cased.
      {__LINE__, "<meta name=author name=description content=x Content=y>", page(nullopt, nullopt, "x")},
      // Attribute-value character references, including the legacy forms.
      {__LINE__, "<meta name=description content=\"a&ampb &amp c&lt;\">", page(nullopt, "a&ampb & c<")},
      // Markup that only looks like a meta tag.
      {__LINE__, "<!-- <meta name=author content=hidden> --><title>T</title>", page("T")},
      {__LINE__, "<title>T<!-- </title> --></title>", page("T")},
      {__LINE__, "<!DOCTYPE html><html><head><title>T</title>", page("T")},
      {__LINE__, "<textarea><meta name=author content=Inside></textarea>", page(nullopt, nullopt, "Inside")},
      {__LINE__, "<style>a[title='<title>']{}</style>", page("']{}")},
      // Nothing stops the scan: metas after </head> and <body> count.
      {__LINE__,
       "<html><head><title>T</title></head><body>" + std::string(100000, 'x') +
           "<meta name=description content=late></body></html>",
       page("T", "late")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // Pieces of one byte split every tag, character reference and multi-byte character; pieces of
    // seven move the cuts to other places. All three sizes must give the same result.
    for (std::size_t piece : {EXTRACT_BUFFER_SIZE, std::size_t{1}, std::size_t{7}}) {
      SCOPED_TRACE(piece);
      const auto result = extract_metadata(serve(c.html, piece));
      // Fatal, because the result is dereferenced below.
      ASSERT_TRUE(result.has_value());
      // Comparing field by field makes a failure name the field and show both texts.
      EXPECT_EQ(result->title, c.expected.title);
      EXPECT_EQ(result->description, c.expected.description);
      EXPECT_EQ(result->author, c.expected.author);
    }
  }
}

// The limit counts bytes of UTF-8 but cuts between characters. With 65535 bytes kept, a two-byte
// character would make 65537, so it is dropped whole and the text stays at 65535.
TEST(ExtractMetadata, KeepsTheFirst64KiBOfEachText) {
  const std::size_t limit = html::MAX_TEXT_SIZE;
  // The rows scale with the constant and would pass at another value, so the size itself is pinned
  // here.
  ASSERT_EQ(limit, 65536u);
  const std::string full(limit, 'a');
  // One byte short of the limit: room for an ASCII letter but not for e_acute. In the rows that
  // add a further letter after e_acute, that letter would fit by size, yet it must not appear.
  const std::string almost(limit - 1, 'a');
  const std::string e_acute = "\xC3\xA9";
  struct Case {
    int line;
    std::string html;
    WebPage expected;
  };
  const std::vector<Case> cases = {
      {__LINE__, "<title>" + full + "</title>", page(full)},
      {__LINE__, "<title>" + full + "b</title>", page(full)},
      {__LINE__, "<title>" + almost + e_acute + "</title>", page(almost)},
      // The limit holds for the joined text of all titles, and nothing is taken after a cut.
      {__LINE__, "<title>" + almost + "</title><title>" + e_acute + "</title><title>b</title>", page(almost)},
      {__LINE__, "<title>" + full + "</title><title>b</title>", page(full)},
      {__LINE__, "<title>" + almost + e_acute + e_acute + "<b>x</b></title><title>y", page(almost)},
      {__LINE__, "<title>" + std::string(3 * limit, 'a') + "<b>x</b></title>", page(full)},
      // What follows the limit is discarded unseen, bytes that are not UTF-8 included.
      {__LINE__, "<meta charset=utf-8><title>" + full + "\xE9</title>", page(full)},
      {__LINE__, "<meta name=description content=\"" + std::string(2 * limit, 'a') + "\">", page(nullopt, full)},
      {__LINE__, "<meta name=author content='" + almost + e_acute + "x'>", page(nullopt, nullopt, almost)},
      {__LINE__, "<meta property=og:title content=\"" + almost + e_acute + "\">", page(almost)},
      // Cut contents are compared by their kept length: the first of two wins.
      {__LINE__,
       "<meta property=og:title content=" + std::string(limit + 5, 'A') +
           "><meta property=og:title content=" + std::string(2 * limit, 'B') + ">",
       page(std::string(limit, 'A'))},
      // A long attribute before the content does not push it out of the tag.
      {__LINE__, "<meta data-x='" + std::string(2 * limit, 'x') + "' name=author content=Jo>",
       page(nullopt, nullopt, "Jo")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // 4093 is odd, so piece ends drift against the power-of-two limit instead of lining up with
    // it.
    for (std::size_t piece : {EXTRACT_BUFFER_SIZE, std::size_t{1}, std::size_t{4093}}) {
      SCOPED_TRACE(piece);
      const auto result = extract_metadata(serve(c.html, piece));
      ASSERT_TRUE(result.has_value());
      // A failure prints only the truth value, not texts of 64 KiB; the traced line and piece size
      // identify the case.
      EXPECT_TRUE(*result == c.expected);
    }
  }
}

TEST(ExtractMetadata, AReadFailureDropsEverythingFound) {
  // Both the title and the author are complete before the read fails, yet the caller gets the
  // error alone and no partial page.
  const auto result = extract_metadata(serve("<title>Seen</title><meta name=author content=x>", 5, "connection reset"));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), WebPageError::io("connection reset"));
  // The stored error holds the bare reason; text() adds the prefix.
  EXPECT_EQ(result.error().text(), "I/O error: connection reset");
}

TEST(MetadataExtractor, GivesTheSameResultForAnySplit) {
  // Holds what a cut can damage: CR LF pairs, character references and quoted values. A CR at the
  // end of one piece and the LF at the start of the next must still give one line break.
  const std::string html =
      "<!DOCTYPE html>\r\n<html><head><title>\r\nA &amp; B\r\n</title>"
      "<meta property=\"og:description\" content=\"D&eacute;j&agrave; vu\">"
      "<meta name=author content='An Author'></head><body>&notin;</body></html>";
  const WebPage expected = page("\nA & B\n", "D\xC3\xA9j\xC3\xA0 vu", "An Author");
  // Runs from single bytes up to the whole page in one call.
  for (std::size_t piece = 1; piece <= html.size(); ++piece) {
    SCOPED_TRACE(piece);
    // An extractor gathers state across feed calls, so each split starts with a new one.
    MetadataExtractor extractor;
    // substr shortens the last piece when the size does not divide the page evenly.
    for (std::size_t i = 0; i < html.size(); i += piece) extractor.feed(std::string_view(html).substr(i, piece));
    EXPECT_EQ(extractor.finish(), expected);
  }
}

// The declaration may come from the Content-Type value, a meta charset, a meta http-equiv or a
// byte order mark. Whatever the source, the fields come out as UTF-8.
TEST(MetadataExtractor, DecodesThePageFromAnEncodingItDeclares) {
  struct Case {
    int line;
    std::string_view content_type;
    std::string html;
    WebPage expected;
  };
  // The literals are split after \xdc because the b and e that follow are hex digits and would
  // join the escape. The UTF-16 row passes its length of 18, a 2-byte mark and 8 units of 2 bytes,
  // since a plain literal would end at the first zero byte. Its title is never closed, and the
  // text still counts.
  const Case cases[] = {
      {__LINE__, "text/html; charset=windows-1252",
       "<title>\xdc"
       "ber Caf\xe9</title>",
       page("\xc3\x9c"
            "ber Caf\xc3\xa9")},
      {__LINE__, "text/html",
       "<meta charset=\"iso-8859-1\"><title>Caf\xe9</title><meta name=\"description\" content=\"D\xe9j\xe0\">"
       "<meta name=\"author\" content=\"Ren\xe9\">",
       page("Caf\xc3\xa9", "D\xc3\xa9j\xc3\xa0", "Ren\xc3\xa9")},
      {__LINE__, "text/html",
       "<meta http-equiv=\"content-type\" content=\"text/html; charset=Shift_JIS\"><title>\x93\xfa\x96\x7b</title>",
       page("\xe6\x97\xa5\xe6\x9c\xac")},
      {__LINE__, "text/html", std::string("\xff\xfe<\0t\0i\0t\0l\0e\0>\0\xe9\0", 18), page("\xc3\xa9")},
      // A page that declares UTF-8 is read as UTF-8: bytes that are not drop the text.
      {__LINE__, "text/html; charset=utf-8", "<title>Caf\xe9</title>", page(nullopt)},
      {__LINE__, "text/html", "\xef\xbb\xbf<title>Caf\xc3\xa9</title>", page("Caf\xc3\xa9")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // Single bytes also cut through the two-byte Shift_JIS characters and UTF-16 units, so the
    // decoder has to carry half a character over to the next feed.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, c.html.size()}) {
      SCOPED_TRACE(piece);
      MetadataExtractor extractor(html::MAX_TEXT_SIZE, c.content_type);
      // The bytes go in raw; decoding is the extractor's work.
      for (std::size_t i = 0; i < c.html.size(); i += piece) extractor.feed(std::string_view(c.html).substr(i, piece));
      EXPECT_EQ(extractor.finish(), c.expected);
    }
  }
}

// A page that declares nothing is UTF-8 when its bytes are, and otherwise windows-1252, as its
// readable copy is read (html::PageDecoder decides for both); the guess is marked.
TEST(MetadataExtractor, ReadsAPageThatDeclaresNothingAsWindows1252UnlessItIsUtf8) {
  struct Case {
    int line;
    std::string html;
    WebPage expected;
  };
  // Takes the page by value, so the mark is set on a copy and the row can build its expectation in
  // one expression.
  const auto guessed = [](WebPage expected) {
    expected.encoding_guessed = true;
    return expected;
  };
  // The bytes 80 and 81 show the mapping: 80 is the euro sign, e2 82 ac in UTF-8, while 81 becomes
  // the control character U+0081, c2 81. The last two rows are valid UTF-8, one of them plain
  // ASCII, so they expect no mark.
  const Case cases[] = {
      {__LINE__,
       "<title>\xdc"
       "ber Caf\xe9</title><meta name=author content=\"Ren\xe9\">",
       guessed(page("\xc3\x9c"
                    "ber Caf\xc3\xa9",
                    nullopt, "Ren\xc3\xa9"))},
      // The five bytes Microsoft's code page leaves out are the C1 controls, as WHATWG maps them.
      {__LINE__, "<title>a\x81\x8d\x8f\x90\x9d\x80</title>",
       guessed(page("a\xc2\x81\xc2\x8d\xc2\x8f\xc2\x90\xc2\x9d\xe2\x82\xac"))},
      // However long the ASCII before it.
      {__LINE__, "<title>T</title>" + std::string(10000, ' ') + "<meta name=description content=\"\xe0 la\">",
       guessed(page("T", "\xc3\xa0 la"))},
      {__LINE__, "<title>Caf\xc3\xa9</title>", page("Caf\xc3\xa9")},
      {__LINE__, "<title>Plain</title>", page("Plain")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // With single bytes, c3 and a9 arrive in separate calls. A lone c3 must not be taken as proof
    // that the page is not UTF-8, or the Café row would be read as windows-1252.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, c.html.size()}) {
      SCOPED_TRACE(piece);
      // The type is given without a charset, so it declares nothing and leaves the choice to the
      // bytes.
      MetadataExtractor extractor(html::MAX_TEXT_SIZE, "text/html");
      for (std::size_t i = 0; i < c.html.size(); i += piece) extractor.feed(std::string_view(c.html).substr(i, piece));
      EXPECT_EQ(extractor.finish(), c.expected);
    }
  }
}

TEST(ExtractMetadata, TracesEveryMetaTag) {
  // The capture has to exist before the extraction starts, or the records would be missed.
  const test::LogCapture capture("stowlet::webpage=trace");
  const auto result = extract_metadata(
      serve("<title>T</title><meta charset=\"utf-8\"/><link rel=x><meta name=author content=\"A\">", 100));
  ASSERT_TRUE(result.has_value());
  // The whole list is compared, so an extra record fails too. The title and link tags leave none,
  // and the charset tag leaves two: the tag itself, then the note that it has no content.
  EXPECT_EQ(capture.records(), (std::vector<std::string>{
                                   "TRACE stowlet::webpage Tag StartTag { name: \"meta\", self_closing: true, "
                                   "attributes: {\"charset\": \"utf-8\"} }",
                                   "TRACE stowlet::webpage content missing or invalid",
                                   "TRACE stowlet::webpage Tag StartTag { name: \"meta\", self_closing: false, "
                                   "attributes: {\"name\": \"author\", \"content\": \"A\"} }",
                               }));
}

// The bad byte drops the content, so no author is set, but the tag is still logged.
TEST(ExtractMetadata, TracesContentThatIsNotUtf8) {
  const test::LogCapture capture("stowlet::webpage=trace");
  // Declared UTF-8 by its byte order mark.
  const auto result = extract_metadata(serve("\xEF\xBB\xBF<meta name=author content=\"\xFF\">", 100));
  // Without the byte order mark the page would declare nothing, and FF would be read as a
  // windows-1252 letter instead of being refused.
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, page(nullopt));
  // The record shows the raw byte as a backslash escape, so the log line itself stays readable
  // text. The second record is the same one that a tag without content gets.
  EXPECT_EQ(capture.records(), (std::vector<std::string>{
                                   "TRACE stowlet::webpage Tag StartTag { name: \"meta\", self_closing: false, "
                                   "attributes: {\"name\": \"author\", \"content\": \"\\xff\"} }",
                                   "TRACE stowlet::webpage content missing or invalid",
                               }));
}

}  // namespace
}  // namespace stowlet::webpage
