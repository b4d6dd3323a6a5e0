/*
 * Checks how chosen content is written out, in its two forms: HTML and plain text. Each test
 * places markup between two fixed paragraphs through copy_with() and compares what stands between
 * them in the result. The two forms differ on purpose: invisible characters, ruby readings and
 * captions stay in the HTML and are left out of the text.
 */
#include "article/internal/content_writer.hpp"

#include <gtest/gtest.h>

#include <string>

#include "article/article.hpp"

namespace stowlet::article {
namespace {

// Long enough, used twice, for the page to count as an article whatever the markup between holds.
constexpr std::string_view PROSE =
    "The story goes on for a while, with commas, clauses and full stops. It says what happened, where it "
    "happened and why it matters to the people who read it.";

// The copy of an article of two paragraphs of running text with `markup` between them.
Article copy_with(std::string_view markup) {
  const std::string page = "<html><body><article><p>" + std::string(PROSE) + "</p>" + std::string(markup) + "<p>" +
                           std::string(PROSE) + "</p></article></body></html>";
  auto article = extract_article(page, {"https://example.org/a.html", "text/html"});
  // An error and a page without an article both become an empty Article, so the caller's
  // comparison fails on empty strings instead of reading a missing value.
  return article && *article ? **article : Article{};
}

TEST(ContentWriter, LeavesBlocksOfWhiteSpaceOut) {
  // What the page gives with nothing in between; a blank block must not leave even an empty
  // paragraph.
  const std::string two = "<p>" + std::string(PROSE) + "</p><p>" + std::string(PROSE) + "</p>";
  for (const std::string_view markup :
       {"<p>&nbsp;</p>", "<div><br></div>", "<p> &nbsp; <br> </p>", "<div>&#8203;&shy;</div>", "<p>\xE2\x80\x83</p>"}) {
    SCOPED_TRACE(markup);
    const Article article = copy_with(markup);
    EXPECT_EQ(article.html, two);
    EXPECT_EQ(article.text, std::string(PROSE) + "\n\n" + std::string(PROSE));
  }
}

// Each row gives a block and its text form. The joiners and the no-break space are expected to
// survive.
TEST(ContentWriter, TakesInvisibleCharactersOutOfTheText) {
  struct Case {
    int line;
    std::string_view markup;
    std::string_view text;  // the block's text form
  };
  const Case cases[] = {
      {__LINE__, "<p>soft&shy;ly</p>", "softly"},
      {__LINE__, "<p>zero&#8203;width</p>", "zerowidth"},
      {__LINE__, "<p>word&#8288;joiner</p>", "wordjoiner"},
      {__LINE__, "<p>&#xFEFF;mark</p>", "mark"},
      // Emoji, Persian and Indic text need the zero-width joiner and non-joiner.
      {__LINE__, "<p>family &#x1F468;&#x200D;&#x1F469;</p>", "family \xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9"},
      {__LINE__, "<p>\xD9\x85\xDB\x8C&#x200C;\xD8\xAE\xD9\x88\xD8\xA7\xD9\x87\xD9\x85</p>",
       "\xD9\x85\xDB\x8C\xE2\x80\x8C\xD8\xAE\xD9\x88\xD8\xA7\xD9\x87\xD9\x85"},
      {__LINE__, "<p>10&nbsp;km</p>", "10\xC2\xA0km"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const Article article = copy_with(c.markup);
    // Comparing the whole text also catches a stray separator around the block.
    EXPECT_EQ(article.text, std::string(PROSE) + "\n\n" + std::string(c.text) + "\n\n" + std::string(PROSE));
  }
  // The HTML keeps them: a soft hyphen still says where a word may break.
  EXPECT_NE(copy_with("<p>soft&shy;ly</p>").html.find("<p>soft\xC2\xADly</p>"), std::string::npos);
}

TEST(ContentWriter, KeepsRubyReadingsInTheHtmlAlone) {
  const Article article = copy_with(
      "<p><ruby>\xE6\xBC\xA2<rp>(</rp><rt>kan</rt><rp>)</rp>\xE5\xAD\x97<rt>ji</rt></ruby>"
      "\xE3\x82\x92\xE6\x9B\xB8\xE3\x81\x8F</p>");
  EXPECT_NE(article.html.find("<p><ruby>\xE6\xBC\xA2<rp>(</rp><rt>kan</rt><rp>)</rp>\xE5\xAD\x97<rt>ji</rt></ruby>"
                              "\xE3\x82\x92\xE6\x9B\xB8\xE3\x81\x8F</p>"),
            std::string::npos)
      << article.html;
  // The base characters join up without the readings, so the word can be found as it is written.
  EXPECT_NE(article.text.find("\n\n\xE6\xBC\xA2\xE5\xAD\x97\xE3\x82\x92\xE6\x9B\xB8\xE3\x81\x8F\n\n"),
            std::string::npos)
      << article.text;
  for (const std::string_view element : {"ruby", "rt", "rp"}) EXPECT_TRUE(is_allowed_element(element));
}

TEST(ContentWriter, WritesACaptionInTheHtmlAlone) {
  const Article article = copy_with(
      "<figure><img src=\"quay.jpg\"><figcaption>The quay, <em>in winter</em>"
      "</figcaption></figure>");
  EXPECT_NE(article.html.find("<figure><img src=\"https://example.org/quay.jpg\"><figcaption>The quay, <em>in "
                              "winter</em></figcaption></figure>"),
            std::string::npos)
      << article.html;
  // The figure adds no block to the text, not even an empty line.
  EXPECT_EQ(article.text, std::string(PROSE) + "\n\n" + std::string(PROSE));
}

}  // namespace
}  // namespace stowlet::article
