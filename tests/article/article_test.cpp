/*
 * Runs whole HTML pages through extract_article and clean_article and checks the HTML and the text
 * they give back. The first has to find the article in a page and leave the rest out; the second
 * takes an imported copy and cleans it without choosing a part of it. The extraction tests go
 * through extract(), which fixes the page's address and turns a failed extraction into a test
 * failure. Pages are filled with prose(), running text about a named topic, so a test can tell
 * which paragraphs came through by looking for words such as "The first story".
 */
#include "article/article.hpp"

#include <gtest/gtest.h>

#include <string>

#include "article/internal/content_writer.hpp"
#include "prose.hpp"

namespace stowlet::article {
namespace {

constexpr std::string_view PAGE_URL = "https://example.org/news/page.html";

// The result has two layers: the outer one says whether extraction failed, the inner one whether
// an article was found. A failure is recorded here and then returned as nullopt, so a test that
// expects nullopt still fails when the cause was an error.
std::optional<Article> extract(const std::string& html, std::string_view content_type = "text/html") {
  auto article = extract_article(html, {PAGE_URL, content_type});
  // The streamed message is evaluated only when the expectation fails, so error() is not asked of
  // a successful result.
  EXPECT_TRUE(article.has_value()) << article.error().text();
  return article ? *article : std::nullopt;
}

// Each row puts one piece of markup between two paragraphs of running text, which give the page an
// article to find, and then looks for one string that must be in the HTML and one that must not.
TEST(ExtractArticle, KeepsOnlyTheCleanSubsetWithAbsoluteUrls) {
  struct Case {
    // Line of the row itself, so that a failure in the shared loop below points at its row.
    int line;
    std::string markup;
    std::string present;  // in the content's HTML
    std::string absent;   // nowhere in it
  };
  // Rows worth knowing before a change: a link with a refused scheme loses its element but keeps
  // its words; a lazy image takes its address from data-src, or from the first candidate of a
  // srcset, so "/small.jpg 480w, /big.jpg 800w" gives small.jpg; a width of "640" stays while a
  // height of "50%" goes; a first-level heading comes out as a second-level one; loose inline text
  // gets a paragraph around it.
  const Case cases[] = {
      {__LINE__, "<script>alert('x')</script>", "", "alert"},
      {__LINE__, "<style>p { color: red }</style>", "", "color"},
      {__LINE__, "<iframe src=\"https://ads.example/\">frame</iframe>", "", "frame"},
      {__LINE__, "<object data=\"x.swf\"><embed src=\"x.swf\">plugin</object>", "", "plugin"},
      {__LINE__, "<svg><text>vector</text></svg>", "", "vector"},
      {__LINE__, "<form><input value=\"secret\"><button>Send</button></form>", "", "Send"},
      {__LINE__, "<p onclick=\"steal()\" style=\"color:red\" class=\"lead\" id=\"p1\">Styled</p>", "<p>Styled</p>",
       "steal"},
      {__LINE__, "<p>Do not <a href=\"javascript:alert(1)\">run</a> this.</p>", "<p>Do not run this.</p>",
       "javascript"},
      {__LINE__, "<p>Some <a href=\"data:text/html,hi\">data</a> here.</p>", "<p>Some data here.</p>", "data:"},
      {__LINE__, "<p>An old <a href=\"ftp://files.example/\">ftp</a> site.</p>", "<p>An old ftp site.</p>", "ftp:"},
      {__LINE__, "<p>Learn more <a href=\"/about\" title=\"t\" target=\"_blank\">about</a> us here.</p>",
       "<a href=\"https://example.org/about\">about</a>", "target"},
      {__LINE__, "<p>Go <a href=\"../up?q=1&amp;r=2#s\">up</a> there.</p>",
       "<a href=\"https://example.org/up?q=1&amp;r=2#s\">", ""},
      {__LINE__, "<p>The <a href=\"//cdn.example.net/x\">cdn</a> copy.</p>", "<a href=\"https://cdn.example.net/x\">",
       ""},
      {__LINE__, "<p>Write <a href=\"mailto:editor@example.org\">mail</a> to us.</p>",
       "<a href=\"mailto:editor@example.org\">", ""},
      {__LINE__, "<img src=\"data:image/gif;base64,R0lGOD\" data-src=\"/lazy.jpg\" alt=\"Lazy\">",
       "<img src=\"https://example.org/lazy.jpg\" alt=\"Lazy\">", "data:"},
      {__LINE__, "<img data-srcset=\"/small.jpg 480w, /big.jpg 800w\">", "<img src=\"https://example.org/small.jpg\">",
       ""},
      {__LINE__, "<img srcset=\"pic-1x.png 1x, pic-2x.png 2x\">", "<img src=\"https://example.org/news/pic-1x.png\">",
       ""},
      {__LINE__, "<img src=\"javascript:x\">", "", "<img"},
      {__LINE__, "<img src=\"a.png\" width=\"640\" height=\"50%\" onerror=\"x()\">",
       "<img src=\"https://example.org/news/a.png\" width=\"640\">", "height"},
      {__LINE__, "<h1>Headline</h1>", "<h2>Headline</h2>", "<h1"},
      {__LINE__, "<div><span>Loose</span> <b>text</b></div>", "<p>Loose <strong>text</strong></p>", "span"},
      {__LINE__, "<blockquote>Quoted words</blockquote>", "<blockquote><p>Quoted words</p></blockquote>", ""},
      {__LINE__, "<ul><li>one</li><li><em>two</em></li></ul>", "<ul><li>one</li><li><em>two</em></li></ul>", ""},
      {__LINE__, "<table><tr><th>k</th><td>v</td></tr></table>", "<tr><th>k</th><td>v</td></tr>", ""},
      {__LINE__, "<pre>  a &lt; b\n    c</pre>", "<pre>  a &lt; b\n    c</pre>", ""},
      {__LINE__, "<p>E = mc<sup>2</sup>, H<sub>2</sub>O, <code>x++</code><br>next</p>",
       "<p>E = mc<sup>2</sup>, H<sub>2</sub>O, <code>x++</code><br>next</p>", ""},
      {__LINE__, "<figure><img src=\"f.jpg\"><figcaption>Caption</figcaption></figure><hr>",
       "<figure><img src=\"https://example.org/news/f.jpg\"><figcaption>Caption</figcaption></figure><hr>", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const auto article = extract("<html><body><article><p>" + prose("first") + "</p>" + c.markup + "<p>" +
                                 prose("second") + "</p></article></body></html>");
    // The checks below read through the optional, so an empty one has to end the test here instead
    // of moving on to the next row.
    ASSERT_TRUE(article);
    if (!c.present.empty()) {
      EXPECT_NE(article->html.find(c.present), std::string::npos) << article->html;
    }
    // Searching for an empty string succeeds at position 0, so without this guard a row that names
    // nothing absent would fail.
    if (!c.absent.empty()) {
      EXPECT_EQ(article->html.find(c.absent), std::string::npos) << article->html;
    }
  }
}

// An import's copy: all of it kept, in the clean subset, and clean content comes out as it
// went in (an exported copy imported again is the same copy).
// A copy exported with its figures and imported again keeps them and their captions.
TEST(CleanArticle, KeepsFiguresWithTheirCaptions) {
  // The picture's address is relative, so the first pass has something to resolve and the second
  // pass starts from an absolute one.
  const std::string html =
      "<p>Some running text of the article that goes on for a while.</p><figure><img src=\"pic.png\">"
      "<figcaption>The caption</figcaption></figure><p>More text after the figure.</p>";
  const auto article = clean_article(html, PAGE_URL);
  ASSERT_TRUE(article);
  EXPECT_NE(
      article->html.find("<figure><img src=\"https://example.org/news/pic.png\"><figcaption>The caption</figcaption>"
                         "</figure>"),
      std::string::npos)
      << article->html;
  // The output goes back in as input. Equal HTML means that the figure is recognised in the form
  // in which it was written, with its caption still inside.
  const auto again = clean_article(article->html, PAGE_URL);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->html, article->html);
}

// Unlike extraction, cleaning keeps the short paragraph, the heading and the navigation link.
// Script, event handlers and the javascript address still go.
TEST(CleanArticle, KeepsAllOfItCleanedAndLeavesCleanContentAsItIs) {
  const std::string html =
      "<div class=\"page\"><h1>Heading</h1><p>Short.</p><nav><a href=\"/next\">Next</a></nav>"
      "<script>alert(1)</script><img src=\"pic.png\" onerror=\"steal()\"><p>A <a href=\"javascript:x()\">link</a> "
      "&amp; <b>more</b></p><table><tr><td>a</td><td>b</td></tr></table><pre>  x\n    y</pre></div>";
  const auto article = clean_article(html, PAGE_URL);
  ASSERT_TRUE(article);
  // The whole HTML is compared, so the repairs show as well: the bare link and the bare image each
  // get a paragraph, the table gets its tbody, the b element becomes strong, and the line break
  // and spaces inside pre stay as they were.
  EXPECT_EQ(article->html,
            "<h2>Heading</h2><p>Short.</p><p><a href=\"https://example.org/next\">Next</a></p>"
            "<p><img src=\"https://example.org/news/pic.png\"></p><p>A link &amp; <strong>more</strong></p>"
            "<table><tbody><tr><td>a</td><td>b</td></tr></tbody></table><pre>  x\n    y</pre>");
  // Another page address is passed on purpose. An address left relative by the first pass would
  // now resolve to elsewhere.example and make the two copies differ.
  const auto again = clean_article(article->html, "https://elsewhere.example/");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->html, article->html);
  EXPECT_EQ(again->text, article->text);

  // Neither the words of a script nor an image by itself counts as content, so the result is empty
  // and not a copy without text.
  EXPECT_EQ(clean_article("<script>only()</script><img src=\"x.png\">", PAGE_URL), std::nullopt);
}

// The base element takes the place of the page's own address. With a base ending in /media/,
// "pic.jpg" lands inside that directory, while "/root" keeps only the scheme and host.
TEST(ExtractArticle, ResolvesAgainstTheBaseElement) {
  const auto article = extract("<html><head><base href=\"https://static.example.net/media/\"></head><body><p>" +
                               prose("based") + "<img src=\"pic.jpg\"><a href=\"/root\">root</a></p></body></html>");
  ASSERT_TRUE(article);
  EXPECT_NE(article->html.find("<img src=\"https://static.example.net/media/pic.jpg\">"), std::string::npos);
  EXPECT_NE(article->html.find("<a href=\"https://static.example.net/root\">"), std::string::npos);
}

// Checks the cut from three sides: the size of the HTML, the link that closes it, and the last
// block, which has to be the same one in the HTML and in the text.
TEST(ExtractArticle, CutsALongContentAfterAWholeBlockAndLinksToThePage) {
  std::string body = "<html><body><article>";
  // The number in front of each paragraph is what later identifies the last one kept. The loop has
  // to write more than MAX_CONTENT_SIZE, or nothing would be cut; raise the count if that limit
  // grows past it.
  for (int i = 0; i < 2000; ++i) body += "<p>" + std::to_string(i) + " " + prose("long") + "</p>";
  body += "</article></body></html>";
  const auto article = extract(body);
  ASSERT_TRUE(article);
  // The limit covers the closing link too, since the size is taken of the finished HTML.
  EXPECT_LE(article->html.size(), MAX_CONTENT_SIZE);
  // The lower bound shows that the cut wastes little: fewer than 1024 bytes of the allowance stay
  // unused.
  EXPECT_GT(article->html.size(), MAX_CONTENT_SIZE - 1024);
  const std::string link = "<p><a href=\"" + std::string(PAGE_URL) + "\">" + std::string(CONTINUED_TEXT) + "</a></p>";
  // An assertion and not an expectation, because the subtraction of link.size() below relies on
  // the link being at the end. The closing paragraph tag before it shows that the cut fell between
  // blocks.
  ASSERT_TRUE(article->html.ends_with("</p>" + link)) << article->html.substr(article->html.size() - 300);
  // The text ends at the same block.
  const std::string last_html = article->html.substr(0, article->html.size() - link.size());
  // Takes the digits between the last opening paragraph tag and the space after them. With the tag
  // at 100 and "1234" after it, the digits start at 103 and the space is at 107, so the length is
  // 107 - 100 - 3 = 4.
  const std::string last_number = last_html.substr(
      last_html.rfind("<p>") + 3, last_html.find(' ', last_html.rfind("<p>")) - last_html.rfind("<p>") - 3);
  // The text ends with the prose itself, so the link to the page is in the HTML alone.
  EXPECT_TRUE(article->text.ends_with("people who read it.")) << article->text.substr(article->text.size() - 100);
  EXPECT_NE(article->text.rfind("\n\n" + last_number + " The long"), std::string::npos);
  // If 1234 is the last number in the HTML, "1235 The long" must not be in the text, which would
  // mean that the text ran on for another block.
  EXPECT_EQ(article->text.find(std::to_string(std::stoi(last_number) + 1) + " The long"), std::string::npos);
}

// Covers each separator of the text form: an empty line between blocks, one line break between
// list items, table rows and the two sides of a br, and a tab between cells. The three spaces in
// "line   two" shrink to one.
TEST(ExtractArticle, WritesTheTextABlockALineWithEmptyLinesBetween) {
  const auto article = extract("<html><body><article><h2>Title</h2><p>" + prose("layout") +
                               "</p><ul><li>first item</li><li>second <b>item</b></li></ul>"
                               "<table><tr><td>a1</td><td>b1</td></tr><tr><td>a2</td><td>b2</td></tr></table>"
                               "<p>line one<br>line   two</p><p>" +
                               prose("closing") + "</p></article></body></html>");
  ASSERT_TRUE(article);
  EXPECT_EQ(article->text, "Title\n\n" + prose("layout") +
                               "\n\nfirst item\nsecond item\n\na1\tb1\na2\tb2\n\nline one\nline two\n\n" +
                               prose("closing"));
}

// The comment is written as running text with commas and the related links have long titles, so
// length and punctuation alone would not tell them from the story. Navigation and footer have to
// go as well.
TEST(ExtractArticle, LeavesCommentsAndRelatedLinksAfterTheArticleOut) {
  const auto article = extract(
      "<html><body><nav><a href=\"/\">Home</a> <a href=\"/news\">News</a></nav>"
      "<div class=\"wrapper\"><article><h1>Story</h1><p>" +
      prose("main") + "</p><p>" + prose("second") +
      "</p></article>"
      "<div class=\"related-posts\"><h3>Related</h3><ul><li><a href=\"/a\">Another story about things</a></li>"
      "<li><a href=\"/b\">Yet another story about things</a></li></ul></div>"
      "<section id=\"comments\"><h3>3 comments</h3><div class=\"comment\"><p>I disagree with this, strongly, "
      "and I will say why at length, because commenters write running text too.</p></div></section>"
      "</div><footer><p>Copyright 2026, Example News. All rights reserved, every one of "
      "them.</p></footer></body></html>");
  ASSERT_TRUE(article);
  EXPECT_NE(article->text.find("The main story"), std::string::npos);
  EXPECT_NE(article->text.find("The second story"), std::string::npos);
  for (const std::string_view absent : {"Home", "Another story", "I disagree", "Copyright"}) {
    EXPECT_EQ(article->text.find(absent), std::string::npos) << absent << " in " << article->text;
  }
}

// The post sits in a span inside a table cell, with no paragraph or article element to point to
// it. The poster's name and join date are not checked, so the test does not settle whether they
// are kept.
TEST(ExtractArticle, FindsAForumPostAmongTheBoardsChrome) {
  const auto article = extract(
      "<html><body><div id=\"header\"><a href=\"/\">Board index</a> | <a href=\"/faq\">FAQ</a> | "
      "<a href=\"/login\">Login</a></div><table class=\"forumline\"><tr><td class=\"row1\">"
      "<span class=\"name\">alice</span><br><span class=\"postdetails\">Joined: 2019</span></td>"
      "<td class=\"row1\"><span class=\"postbody\">My boiler makes a knocking noise at night, mostly after "
      "midnight. I have bled the radiators, checked the pressure, and it still knocks. Any ideas?</span></td></tr>"
      "</table><div class=\"pagination\"><a href=\"?p=1\">1</a> <a href=\"?p=2\">2</a> <a href=\"?p=3\">3</a></div>"
      "</body></html>");
  ASSERT_TRUE(article);
  EXPECT_NE(article->text.find("My boiler makes a knocking noise"), std::string::npos);
  for (const std::string_view absent : {"Board index", "FAQ", "Login"}) {
    EXPECT_EQ(article->text.find(absent), std::string::npos) << absent << " in " << article->text;
  }
}

// The aside holds prose as long as a paragraph of the article, and the newsletter box reads as a
// sentence with commas; both stand next to the article element and neither may come along.
TEST(ExtractArticle, PrefersTheArticleElementOverTextBesideIt) {
  const auto article = extract(
      "<html><body><div class=\"page\"><aside><p>" + prose("sidebar") +
      "</p></aside>"
      "<article><p>" +
      prose("chosen") + "</p><p>" + prose("also chosen") +
      "</p></article>"
      "<div class=\"newsletter-box\"><p>Subscribe to our newsletter, it is free, weekly, and very good.</p></div>"
      "</div></body></html>");
  ASSERT_TRUE(article);
  EXPECT_NE(article->text.find("The chosen story"), std::string::npos);
  EXPECT_EQ(article->text.find("sidebar"), std::string::npos) << article->text;
  EXPECT_EQ(article->text.find("Subscribe"), std::string::npos) << article->text;
}

// Two paragraphs stand outside the article element and only one inside it, so a choice by amount
// of text would take the wrong part.
TEST(ExtractArticle, TakesAShortArticleElementOverLongerTextBesideIt) {
  const auto article = extract("<html><body><div class=\"join\"><p>" + prose("signup") + "</p><p>" + prose("pledge") +
                               "</p></div>"
                               "<article><h1>Interview</h1><p>" +
                               prose("interview") + "</p></article></body></html>");
  ASSERT_TRUE(article);
  EXPECT_NE(article->text.find("The interview story"), std::string::npos);
  EXPECT_EQ(article->text.find("signup"), std::string::npos) << article->text;
}

// Each section carries a class with "ads" in it. Dropping every marked section would leave no text
// at all, so here the class words must not decide; the first and the last section are looked for.
TEST(ExtractArticle, ReadsTheTextWhenClassWordsMarkEverySection) {
  const auto article = extract("<html><body><section class=\"report section--ads\"><p>" + prose("first") +
                               "</p></section>"
                               "<section class=\"report section--ads\"><p>" +
                               prose("second") +
                               "</p></section>"
                               "<section class=\"report section--ads\"><p>" +
                               prose("third") +
                               "</p></section>"
                               "<section class=\"report section--ads\"><p>" +
                               prose("fourth") + "</p></section></body></html>");
  ASSERT_TRUE(article);
  EXPECT_NE(article->text.find("The first story"), std::string::npos) << article->text;
  EXPECT_NE(article->text.find("The fourth story"), std::string::npos) << article->text;
}

// Both blocks have "teaser" in their class. What tells them apart is the link: the lead is plain
// text, while the second is wholly a link to another page.
TEST(ExtractArticle, KeepsALeadNamedTeaserAndDropsATeaserOfAnotherPage) {
  const auto article =
      extract("<html><body><article><h1>Title</h1><div class=\"teaser-text\"><p>" + prose("lead") + "</p></div><p>" +
              prose("body") + "</p><p>" + prose("end") + "</p><div class=\"teaser\"><p><a href=\"/other\">" +
              prose("other") + "</a></p></div></article></body></html>");
  ASSERT_TRUE(article);
  EXPECT_NE(article->text.find("The lead story"), std::string::npos) << article->text;
  EXPECT_EQ(article->text.find("The other story"), std::string::npos) << article->text;
}

// The ingredients stand outside the element whose class names it as the content. The copy has to
// reach out to the surrounding recipe without also taking in the navigation.
TEST(ExtractArticle, KeepsPlainTextBesideTheMarkedUpBody) {
  const auto article = extract(
      "<html><body><nav><a href=\"/\">Home</a> <a href=\"/r\">Recipes</a></nav><div class=\"recipe\">"
      "<h2>Ingredients</h2><p>You need, for four people, a little patience and these.</p>"
      "<div class=\"post-content\"><h2>Preparation</h2><p>" +
      prose("first") + "</p><p>" + prose("second") + "</p></div></div></body></html>");
  ASSERT_TRUE(article);
  EXPECT_NE(article->text.find("You need, for four people"), std::string::npos) << article->text;
  EXPECT_EQ(article->text.find("Recipes"), std::string::npos) << article->text;
}

// The two pages differ only in what follows the inner container: one sentence about reprints,
// which is dropped, or a full paragraph of prose, which is kept.
TEST(ExtractArticle, EndsWithTheContainerOfTheParagraphsWhenLittleFollowsIt) {
  const std::string paragraphs =
      "<p>" + prose("first") + "</p><p>" + prose("second") + "</p><p>" + prose("third") + "</p>";
  const auto article = extract("<html><body><div class=\"wrap\"><div class=\"text\">" + paragraphs +
                               "</div><p>Reprints need the written permission of Example News, and a fee.</p></div>"
                               "</body></html>");
  ASSERT_TRUE(article);
  EXPECT_NE(article->text.find("The third story"), std::string::npos) << article->text;
  EXPECT_EQ(article->text.find("Reprints"), std::string::npos) << article->text;
  // Much text after the container is content of its own.
  const auto longer = extract("<html><body><div class=\"wrap\"><div class=\"text\">" + paragraphs + "</div><p>" +
                              prose("fourth") + "</p></div></body></html>");
  ASSERT_TRUE(longer);
  EXPECT_NE(longer->text.find("The fourth story"), std::string::npos) << longer->text;
}

// Both headings are first-level ones, so position decides: the one before any text goes, the one
// between paragraphs stays. Comparing the whole text also shows that nothing is left in the
// headline's place.
TEST(ExtractArticle, LeavesTheHeadlineBeforeTheTextOutAndKeepsLaterHeadings) {
  const auto article = extract("<html><body><article><h1>The headline</h1><p>" + prose("first") +
                               "</p><h1>A part</h1><p>" + prose("second") + "</p></article></body></html>");
  ASSERT_TRUE(article);
  EXPECT_EQ(article->text, prose("first") + "\n\nA part\n\n" + prose("second"));
}

// The items are short and have no full stop, much like the leftovers at the foot of a page.
// Searching for two neighbours joined by one line break shows that they stay, and stay in one
// list.
TEST(ExtractArticle, KeepsTheShortItemsOfAListThatEndsTheText) {
  const auto article = extract(
      "<html><body><main><div><p>" + prose("first") + "</p><p>" + prose("second") +
      "</p><p>In short:</p><ul>"
      "<li>Tuples save memory, and they are faster to build</li><li>Slotted classes save more</li>"
      "<li>Map is sometimes faster</li></ul></div><footer><a href=\"/rss\">Rss</a></footer></main></body></html>");
  ASSERT_TRUE(article);
  EXPECT_NE(article->text.find("Slotted classes save more\nMap is sometimes faster"), std::string::npos)
      << article->text;
}

TEST(ExtractArticle, TakesTheJsonLdArticleBodyWhenTheMarkupHasOnlyATeaser) {
  // The doubled backslash puts the two characters of a JSON escape into the script, since a raw
  // line break is not valid inside a JSON string. Once decoded, each break starts a new paragraph.
  const std::string body = prose("scripted") + "\\n" + prose("second scripted") + "\\n" + prose("third scripted");
  const auto article = extract(
      "<html><head><script type=\"application/ld+json\">{\"@context\":\"https://schema.org\",\"@graph\":[{\"@type\":"
      "\"WebPage\"},{\"@type\":\"NewsArticle\",\"headline\":\"H\",\"articleBody\":\"" +
      body +
      "\"}]}</script>"
      "</head><body><div id=\"app\"><p>Loading the story, please wait.</p></div></body></html>");
  ASSERT_TRUE(article);
  // Equality shows that the loading notice in the body is gone, and that the article was found
  // although it is the second entry of the graph.
  EXPECT_EQ(article->text, prose("scripted") + "\n\n" + prose("second scripted") + "\n\n" + prose("third scripted"));
  EXPECT_TRUE(article->html.starts_with("<p>The scripted story")) << article->html;
}

// Finding nothing is a success with an empty result, not an error; extract() would report an error
// as a failure of its own. The pages are an empty one, one of navigation and single words, and one
// whose sentences are all links.
TEST(ExtractArticle, FindsNothingOnAPageWithoutRunningText) {
  for (const std::string& page : {
           std::string(""),
           std::string(
               "<html><body><nav><a href=\"/a\">Products</a> <a href=\"/b\">Prices</a> <a href=\"/c\">Contact</a>"
               "</nav><h1>Welcome</h1><div>Shop</div><footer>Imprint</footer></body></html>"),
           std::string(
               "<html><body><ul><li><a href=\"/1\">A long list of links to other pages</a></li>"
               "<li><a href=\"/2\">Another long link to yet another page, this one</a></li>"
               "<li><a href=\"/3\">And a third one, just as long as the others were</a></li></ul></body></html>"),
       }) {
    SCOPED_TRACE(page);
    EXPECT_EQ(extract(page), std::nullopt);
  }
}

TEST(ExtractArticle, DecodesThePageFromItsDeclaredEncoding) {
  // The bytes DC and E9 stand for Ü and é in both encodings named below. The literal is split
  // because a hex escape goes on as long as hex digits follow, and the "be" of "ber" would be read
  // as part of it.
  const std::string paragraph = "<p>" + prose("encoded") +
                                " \xDC"
                                "ber Caf\xE9.</p>";
  // The encoding is given by the content type, then by a meta element, and then by nothing at all.
  // The third page must decode like the others, although its bytes are not valid UTF-8.
  for (const auto& [html, content_type] : {
           std::pair<std::string, std::string_view>{"<html><body>" + paragraph, "text/html; charset=windows-1252"},
           std::pair<std::string, std::string_view>{"<meta charset=\"iso-8859-1\"><body>" + paragraph, "text/html"},
           std::pair<std::string, std::string_view>{"<html><body>" + paragraph, "text/html"},
       }) {
    SCOPED_TRACE(html);
    const auto article = extract(html, content_type);
    ASSERT_TRUE(article);
    EXPECT_TRUE(
        article->text.ends_with("\xC3\x9C"
                                "ber Caf\xC3\xA9."))
        << article->text;
  }
}

// The page nests a million elements, five million bytes of opening tags, and closes none of them.
// Code that recursed once for each level could run out of stack here; the test asks that
// extraction returns and still finds the paragraph at the bottom.
TEST(ExtractArticle, StaysBoundedOnANestingAMillionDeep) {
  std::string page = "<html><body>";
  for (int i = 0; i < 1'000'000; ++i) page += "<div>";
  page += "<p>" + prose("deep") + "</p>";
  const auto article = extract(page);
  ASSERT_TRUE(article);
  EXPECT_NE(article->text.find("The deep story"), std::string::npos);
}

}  // namespace
}  // namespace stowlet::article
