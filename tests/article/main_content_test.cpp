/*
 * Pins the rules that decide which part of a page is its main content and what is pruned from it.
 * A table of cases holds, for each rule, small page bodies and what the copy must and must not
 * contain; differences() extracts one case and describes what is wrong. The table is used three
 * ways: with every rule on each case has to pass, with one rule off some case of that rule has to
 * fail, and the names in the table have to match those of the code. A new rule therefore needs a
 * name and a case that depends on it.
 */
#include "article/internal/main_content.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "article/internal/extract.hpp"
#include "article/internal/parse.hpp"
#include "prose.hpp"

namespace stowlet::article {
namespace {

constexpr std::string_view PAGE_URL = "https://example.org/news/page.html";

// Gives one paragraph of running text for each topic, in the order given and with no element
// around them, so that each case picks its own container. The topic is what the expectations look
// for: "first" can be found as "The first story". An empty list gives an empty string.
std::string paragraphs(std::initializer_list<std::string_view> topics) {
  std::string out;
  for (const std::string_view topic : topics) out += "<p>" + prose(topic) + "</p>";
  return out;
}

// A card for another page: a linked heading and an excerpt that reads as running text.
std::string card(std::string_view topic) {
  // The topic goes into the address, the linked heading and the excerpt, so cards differ from each
  // other in words but not in shape. The excerpt has commas and a full stop like real prose; what
  // gives a card away is the linked heading and its repetition. Cases check for the word "excerpt"
  // to see whether a card came through.
  return "<li><h3><a href=\"/" + std::string(topic) + "\">A headline about " + std::string(topic) +
         "</a></h3><p>An excerpt of the " + std::string(topic) +
         " piece, with commas, that runs on for a while and then stops.</p></li>";
}

// A list of links to other pages, long enough to count against what holds it.
const std::string links =
    "<div><a href=\"/a\">Another headline about the weather</a> <a href=\"/b\">A headline about "
    "the rain</a> <a href=\"/c\">A headline about the sun</a> <a href=\"/d\">One about the "
    "snow</a> <a href=\"/e\">One about the wind and the storms</a> <a href=\"/f\">One about "
    "the fog over the fields</a> <a href=\"/g\">One about the hail in the hills</a></div>";

// One case of a rule: the page's body, what the copy's text and HTML hold and do not hold.
struct Case {
  // Line of the case in the table, put into the trace so that a failure in a shared loop can be
  // found.
  int line;
  // Ties the case to a switch. Only cases with this exact name are tried when the rule is switched
  // off, and a name the code does not have fails the last test.
  std::string_view rule;  // the rule the case pins, as rule_names() has it
  // Goes between the body tags of the page. It is an owned string because most bodies are put
  // together from prose when the table is built.
  std::string body;
  // Shows that nothing comes before the expected start, which the lists below can't say. In the
  // "title-heading" case the same heading stands at the top and again later; the first has to go
  // and the second has to stay, so its words can't be listed as absent. The text has to begin with
  // "The first story" instead. An empty value is a prefix of any text and checks nothing.
  std::string text_starts = {};
  // Each string has to occur somewhere, in no fixed order. To pin neighbours, put the separator
  // into the string, as in "What comes next\n\nThe third story", which shows that the heading is
  // still directly above its paragraph.
  std::vector<std::string> in_text = {};
  // The search is by exact spelling and case, so a string here has to be copied from the body. A
  // misspelled one would be absent from any copy and the check would pass without testing
  // anything.
  std::vector<std::string> not_in_text = {};
  // For what the text form does not show: figures, captions, and the resolved addresses of images
  // and links.
  std::vector<std::string> in_html = {};
  // For images that have to go, such as the slides before an article, which leave no words behind
  // to look for in the text.
  std::vector<std::string> not_in_html = {};
  // The page has to give no copy at all. The other expectations are then not looked at, so a case
  // sets either this or those.
  bool no_copy = false;
  // The title handed to the extraction beside the document, not the page's own title element,
  // which is "t" in each case. With "The weather turns | Example News" the heading "The weather
  // turns" counts as the headline, although it is a second-level one with a kicker above it.
  std::string_view title = {};
};

// Empty when the copy is as the case says; otherwise what differs.
std::string differences(const Case& c, const RuleSwitches& switches) {
  // The body is wrapped in a complete page. Its title is a single letter so that it does not match
  // a heading of a case by accident.
  const Document document = parse_document("<html><head><title>t</title></head><body>" + c.body + "</body></html>");
  // Goes in below extract_article because the switches are passed at this level. An empty set of
  // switches leaves all the rules on.
  const auto copy = extract_from_document(document, {PAGE_URL, "text/html", c.title}, switches);
  // An unwanted copy is reported with its text, which shows what part of the page was taken for
  // content.
  if (c.no_copy) return copy ? "a copy: " + copy->text : "";
  // Has to come before the checks below, which all read through the copy.
  if (!copy) return "no copy";
  // Differences are collected and not returned one by one, so a single run shows all that a change
  // did to a case. If a rating widget were kept, the result would read: text holds "useful"; text
  // holds "votes"; and then the HTML.
  std::string out;
  if (!copy->text.starts_with(c.text_starts)) out += "text does not start with \"" + c.text_starts + "\"; ";
  for (const auto& s : c.in_text) {
    if (copy->text.find(s) == std::string::npos) out += "text lacks \"" + s + "\"; ";
  }
  for (const auto& s : c.not_in_text) {
    if (copy->text.find(s) != std::string::npos) out += "text holds \"" + s + "\"; ";
  }
  for (const auto& s : c.in_html) {
    if (copy->html.find(s) == std::string::npos) out += "HTML lacks \"" + s + "\"; ";
  }
  // The two checks for absence turn the test round: here finding the string is the difference.
  for (const auto& s : c.not_in_html) {
    if (copy->html.find(s) != std::string::npos) out += "HTML holds \"" + s + "\"; ";
  }
  // The HTML is added only when something differs. Callers take an empty string as a pass, so
  // adding it each time would make every case fail.
  return out.empty() ? out : out + "in: " + copy->html;
}

// Built on the first call and shared by the tests, which only read it. Being local to the
// function, it is filled when a test asks for it, after the strings at namespace scope that its
// rows use have been set up.
const std::vector<Case>& cases() {
  // A rule often has cases for both sides of its line. Under "link-lists" a list of bare links
  // goes, while an ingredients list with a linked word in each item stays; under
  // "trailing-short-blocks" "Posted in News" goes, while a sign-off and an address stay. A case
  // for what must be kept may pass with the rule off as well, so each rule needs at least one
  // other case that then fails. The designated fields have to follow the order in which Case
  // declares them.
  static const std::vector<Case> all{
      // Scoring.
      {.line = __LINE__,
       .rule = "repeated-teasers-count-against",
       .body = "<div class=\"story\"><p>" + prose("short") + "</p></div><ul class=\"more\">" + card("one") +
               card("two") + card("three") + "</ul>",
       .in_text = {"The short story"},
       .not_in_text = {"excerpt"}},
      {.line = __LINE__,
       .rule = "repeated-teasers-count-against",
       .body = "<ul>" + card("one") + card("two") + card("three") + card("four") + "</ul>",
       .no_copy = true},
      {.line = __LINE__,
       .rule = "marked-but-most-text",
       .body = "<div class=\"layout sidebar-left\">" + paragraphs({"first", "second", "third"}) +
               "</div><div class=\"other\"><p>" + prose("other") + "</p></div>",
       .in_text = {"The first story", "The third story"}},
      {.line = __LINE__,
       .rule = "teaser-without-links-is-lead",
       .body = "<article><h1>Title</h1><div class=\"teaser-text\"><p>" + prose("lead") + "</p></div>" +
               paragraphs({"body", "end", "more"}) + "</article>",
       .in_text = {"The lead story", "The more story"}},
      // A teaser that is also named for something else (a newsletter prompt) is no lead.
      {.line = __LINE__,
       .rule = "marked-parts",
       .body = "<article><h1>Title</h1>" + paragraphs({"body", "end"}) +
               "<div class=\"newsletter_teaser_block\"><p>All this and more in your inbox, every week.</p></div>" +
               paragraphs({"more"}) + "</article>",
       .in_text = {"The body story", "The more story"},
       .not_in_text = {"inbox"}},
      {.line = __LINE__,
       .rule = "teaser-without-links-is-lead",
       .body = "<article><h1>Title</h1><div class=\"teaser-text\"><p>The lead, with commas, says what <a "
               "href=\"/who\">the people</a> who read it will find, and why it matters to them.</p></div>" +
               paragraphs({"body", "end", "more"}) +
               "<div class=\"teaser\"><h3><a href=\"/other\">Another story</a></h3><p>Its excerpt, with commas, "
               "runs on for a while, as excerpts do.</p></div></article>",
       .in_text = {"The lead, with commas", "The more story"},
       .not_in_text = {"Another story", "Its excerpt"}},
      {.line = __LINE__,
       .rule = "running-text-with-links",
       .body = "<article>" + paragraphs({"first", "second"}) +
               "<p>Half of these words, <a href=\"/a\">as the report on the river</a> says, are <a href=\"/b\">links "
               "to other pages of ours and theirs</a>, yet it reads as a paragraph: <a href=\"/c\">the council of the "
               "town met at noon</a> and it voted, after a long debate, for the plan.</p>" +
               paragraphs({"third"}) +
               "<p>It ends as it began, <a href=\"/d\">with links to the minutes of the meeting</a>, to <a "
               "href=\"/e\">the vote itself and its count</a> and to <a href=\"/f\">what came after it</a>, which "
               "was little, as the members of the council went home early that night.</p></article>",
       .in_text = {"yet it reads as a paragraph", "It ends as it began"}},
      {.line = __LINE__,
       .rule = "caption-containers-are-figures",
       .body = "<article>" + paragraphs({"first"}) +
               "<div class=\"wp-caption aligncenter\"><a href=\"/media/heron-big.jpg\"><img src=\"heron.jpg\"></a>"
               "<p class=\"wp-caption-text\">A heron, standing still.</p></div>" +
               paragraphs({"second"}) + "</article>",
       .not_in_text = {"heron"},
       .in_html = {"<figure><a href=\"https://example.org/media/heron-big.jpg\"><img "
                   "src=\"https://example.org/news/heron.jpg\"></a><figcaption>A heron, standing "
                   "still.</figcaption></figure>"}},
      {.line = __LINE__,
       .rule = "caption-containers-are-figures",
       .body = "<article>" + paragraphs({"first"}) +
               "<figure><img src=\"harbour.jpg\"><figcaption>The harbour at dawn. <span class=\"credit\">Photo: "
               "A. Smith</span></figcaption></figure>" +
               paragraphs({"second"}) + "</article>",
       .not_in_text = {"harbour"},
       .in_html = {"<figcaption>The harbour at dawn. Photo: A. Smith</figcaption></figure>"}},
      {.line = __LINE__,
       .rule = "caption-containers-are-figures",
       .body = "<article>" + paragraphs({"first"}) +
               "<div class=\"photo\"><img src=\"quay.jpg\"><span class=\"image-caption\">The quay in winter</span>"
               "</div>" +
               paragraphs({"second"}) + "</article>",
       .in_html = {"<figure><img src=\"https://example.org/news/quay.jpg\"><figcaption>The quay in "
                   "winter</figcaption></figure>"}},
      {.line = __LINE__,
       .rule = "caption-containers-are-figures",
       .body = "<article>" + paragraphs({"first"}) +
               "<p><img src=\"square.jpg\"></p><p>The square at night. Photo: A. Smith</p>" + paragraphs({"second"}) +
               "</article>",
       .not_in_text = {"square at night"},
       .in_html = {"<figure><img src=\"https://example.org/news/square.jpg\"><figcaption>The square at night. "
                   "Photo: A. Smith</figcaption></figure>"}},
      {.line = __LINE__,
       .rule = "noscript-is-never-content",
       .body = "<article><noscript><p>Please enable JavaScript to read this page: it needs scripts, cookies and "
               "a modern browser to show the story.</p></noscript><h1>Headline</h1>" +
               paragraphs({"first", "second"}) + "</article>",
       .in_text = {"The first story"},
       .not_in_text = {"JavaScript", "Headline"}},
      {.line = __LINE__,
       .rule = "text-alone-when-class-words-leave-nothing",
       .body = "<section class=\"report section--ads\"><p>" + prose("first") +
               "</p></section><section class=\"report section--ads\"><p>" + prose("second") + "</p></section>",
       .in_text = {"The first story", "The second story"}},
      {.line = __LINE__,
       .rule = "text-alone-when-class-words-leave-nothing",
       .body =
           [] {
             // Builds a live ticker whose entries all have "comment" in their class. Taken as
             // reader comments they would all be dropped and leave nothing, which is when the text
             // alone has to decide. Navigation and a footer surround the ticker, so the page also
             // holds things that must not come back with it.
             std::string page = "<nav><a href=\"/\">Home</a> <a href=\"/live\">Live</a></nav><div id=\"ticker\">";
             // Twelve entries, of which the case asks for the first and the last, so a copy that
             // stops early or starts late fails. "The minute 1 story" can't be found by mistake in
             // minutes 10 to 12, because a space follows the 1.
             for (int minute = 1; minute <= 12; ++minute) {
               page += "<div class=\"match-comment\"><p>" + prose("minute " + std::to_string(minute)) + "</p></div>";
             }
             // Closes the ticker and adds the footer that the case wants left out: setting the
             // class words aside must not let the whole page in.
             return page + "</div><footer><p>Copyright Example Sport, all rights reserved.</p></footer>";
           }(),
       .in_text = {"The minute 1 story", "The minute 12 story"},
       .not_in_text = {"Copyright"}},
      {.line = __LINE__,
       .rule = "noscript-when-nothing-else",
       .body = "<div id=\"app\"></div><noscript><div class=\"post\">" + paragraphs({"first", "second"}) +
               "</div></noscript>",
       .in_text = {"The first story", "The second story"}},
      // Choosing the root.
      {.line = __LINE__,
       .rule = "article-element-elsewhere",
       .body = "<div class=\"join\">" + paragraphs({"signup", "pledge"}) + "</div><article><h1>Interview</h1><p>" +
               prose("interview") + "</p></article>",
       .in_text = {"The interview story"},
       .not_in_text = {"signup"}},
      {.line = __LINE__,
       .rule = "article-markup-inside",
       .body = "<div class=\"wrap\"><p>Before the story comes a long introduction of the magazine, <a "
               "href=\"/about\">about us and our aims</a>, and what we stand for, every week.</p>"
               "<div class=\"entry-content\">" +
               paragraphs({"a", "b", "c", "d", "e", "f", "g", "h"}) + "</div></div>",
       .in_text = {"The a story", "The h story"},
       .not_in_text = {"introduction"}},
      {.line = __LINE__,
       .rule = "grow-to-parent",
       .body = "<nav><a href=\"/\">Home</a> <a href=\"/r\">Recipes</a></nav><div class=\"recipe\">"
               "<h2>Ingredients</h2><p>You need, for four people, a little patience and these.</p>"
               "<div class=\"post-content\"><h2>Preparation</h2>" +
               paragraphs({"first", "second", "third", "fourth"}) + "</div></div>",
       .in_text = {"You need, for four people", "The second story"},
       .not_in_text = {"Recipes"}},
      {.line = __LINE__,
       .rule = "lead-before-the-root",
       .body = "<div class=\"page\"><div class=\"col\"><h1>The headline</h1><p class=\"intro\">An intro that "
               "sums the story up in two sentences. It stands apart from the body, above the share bar.</p><div "
               "class=\"share\"><a href=\"/s\">Share</a></div><div class=\"body\">" +
               paragraphs({"first", "second", "third"}) + "</div>" + links + "</div></div>",
       .in_text = {"An intro that sums the story up in two sentences.", "The third story"},
       .not_in_text = {"Another headline", "Share"}},
      {.line = __LINE__,
       .rule = "lead-before-the-root",
       .body = "<div class=\"page\"><div class=\"col\"><p>A notice that this browser is old, and that a newer one "
               "would show the whole of this site much better.</p><div class=\"body\">" +
               paragraphs({"first", "second", "third"}) + "</div>" + links + "</div></div>",
       .in_text = {"The third story"},
       .not_in_text = {"A notice"}},
      // Prune rules.
      {.line = __LINE__,
       .rule = "marked-parts",
       .body = "<article>" + paragraphs({"first"}) +
               "<div class=\"share-buttons\"><p>Share this story with your friends, it helps us a lot.</p></div>" +
               paragraphs({"second"}) + "</article>",
       .in_text = {"The first story", "The second story"},
       .not_in_text = {"Share this"}},
      // A class word counts in the plural too; markup that names the article type on an inline
      // element (a rating widget) does not make it the article.
      {.line = __LINE__,
       .rule = "marked-parts",
       .body = "<article>" + paragraphs({"first", "second"}) +
               "<span class=\"post-ratings\" itemscope itemtype=\"http://schema.org/Article\"><strong>Was this "
               "article useful?</strong> (95 votes, 4.7 of 5)</span></article>",
       .in_text = {"The first story", "The second story"},
       .not_in_text = {"useful", "votes"}},
      {.line = __LINE__,
       .rule = "marked-parts",
       .body = "<article>" + paragraphs({"first"}) +
               "<div class=\"alert is-success\">The item was added to your cart.</div><div class=\"wpcookie\"><p>Click "
               "the button below to load the map.</p></div>" +
               paragraphs({"second"}) +
               "<div class=\"c-article-buy-box\"><p>Instant access to the full article PDF.</p></div></article>",
       .in_text = {"The first story", "The second story"},
       .not_in_text = {"cart", "PDF", "map"}},
      {.line = __LINE__,
       .rule = "marked-parts",
       .body = "<article><div class=\"intro with-sidebar\"><p>" + prose("lead") +
               "</p></div><div class=\"part "
               "no-ads\"><p>" +
               prose("first") + "</p></div>" + paragraphs({"second", "third", "fourth"}) +
               "<div class=\"sidebar\"><p>" + prose("other") + "</p></div></article>",
       .in_text = {"The lead story", "The first story"},
       .not_in_text = {"The other story"}},
      {.line = __LINE__,
       .rule = "marked-parts",
       .body = "<article>" + paragraphs({"first", "second"}) + "<h2 id=\"what-comes-next\">What comes next</h2>" +
               paragraphs({"third"}) + "<div id=\"next\"><p>" + prose("other") + "</p></div></article>",
       .in_text = {"What comes next\n\nThe third story"},
       .not_in_text = {"The other story"}},
      {.line = __LINE__,
       .rule = "marked-parts",
       .body = "<article>" + paragraphs({"first"}) +
               "<p>I bought <a class=\"affiliate-link\" href=\"/camera\">this small camera</a> last year and I use "
               "it daily, in rain and sun, as <span class=\"tooltip\">the manual</span> says one may.</p>" +
               "<div><p>" + prose("second") + "</p><span class=\"post-ratings\">Rate this story</span></div></article>",
       .in_text = {"I bought this small camera last year", "as the manual says"},
       .not_in_text = {"Rate this"}},
      {.line = __LINE__,
       .rule = "link-lists",
       .body = "<article>" + paragraphs({"first"}) +
               "<ul><li><a href=\"/p\">Politics</a></li><li><a href=\"/s\">Sport</a></li><li><a "
               "href=\"/w\">Weather</a></li></ul>" +
               paragraphs({"second"}) +
               "<p><a href=\"/t/rain\">rain</a> &middot; <a href=\"/t/wind\">wind</a> &middot; <a "
               "href=\"/t/snow\">snow</a></p>" +
               paragraphs({"third"}) + "</article>",
       .in_text = {"The second story", "The third story"},
       .not_in_text = {"Politics", "snow"}},
      {.line = __LINE__,
       .rule = "link-lists",
       .body = "<article>" + paragraphs({"first"}) +
               "<ul><li>125 g <a href=\"/flour\">flour</a></li><li>2 <a href=\"/eggs\">eggs</a></li><li>a pinch of "
               "<a href=\"/salt\">salt</a></li></ul>" +
               paragraphs({"second"}) + "</article>",
       .in_text = {"125 g flour\n2 eggs\na pinch of salt"}},
      {.line = __LINE__,
       .rule = "link-lists",
       .body = "<article>" + paragraphs({"first"}) +
               "<div class=\"box\"><table><tr><td><a href=\"/a\">Seat Number One</a></td><td>220</td></tr><tr><td><a "
               "href=\"/b\">Seat Number Two</a></td><td>120</td></tr><tr><td><a href=\"/c\">Seat Number "
               "Three</a></td><td>310</td></tr></table></div>" +
               paragraphs({"second"}) + "</article>",
       .in_text = {"Seat Number Two", "120"}},
      {.line = __LINE__,
       .rule = "teasers",
       .body = "<article>" + paragraphs({"first"}) +
               "<div class=\"box\"><h3><a href=\"/x\">Another story worth a look</a></h3><p>Its excerpt, which runs "
               "on for a while, with commas, and then ends.</p></div>" +
               paragraphs({"second", "third"}) + "</article>",
       .in_text = {"The third story"},
       .not_in_text = {"worth a look", "Its excerpt"}},
      {.line = __LINE__,
       .rule = "teasers",
       .body = "<article><p>" + prose("short") +
               "</p><div><h3><a href=\"/x\"><div>Other news</div></a></h3><p>More, elsewhere.</p></div></article>",
       .in_text = {"The short story"}},
      {.line = __LINE__,
       .rule = "labels",
       .body = "<article>" + paragraphs({"first"}) +
               "<p>From our archive:</p><ul class=\"related\"><li><a href=\"/a\">A story about things</a></li></ul>" +
               paragraphs({"second"}) + "</article>",
       .in_text = {"The second story"},
       .not_in_text = {"From our archive"}},
      {.line = __LINE__,
       .rule = "labels",
       .body = "<article>" + paragraphs({"first"}) +
               "<table><thead><tr><th><h3>For the dough:</h3></th></tr></thead><tbody><tr><td>125 g</td><td>flour</td>"
               "</tr><tr><td>65 g</td><td>butter</td></tr><tr><td>1</td><td><a href=\"/egg\">egg</a></td></tr>"
               "</tbody></table>" +
               paragraphs({"second"}) + "</article>",
       .in_text = {"For the dough:", "butter", "egg"}},
      {.line = __LINE__,
       .rule = "see-also-labels",
       .body = "<article>" + paragraphs({"first"}) + "<h3>Lesen Sie auch</h3>" + paragraphs({"second", "third"}) +
               "</article>",
       .in_text = {"The second story"},
       .not_in_text = {"Lesen Sie"}},
      {.line = __LINE__,
       .rule = "see-also-labels",
       .body = "<article>" + paragraphs({"first"}) +
               "<p><strong>Lesen Sie auch die folgenden Beitr\u00e4ge:</strong></p><p>Dazu sagt sie nur dies:</p>" +
               paragraphs({"second", "third"}) + "</article>",
       .in_text = {"The second story", "Dazu sagt sie nur dies:"},
       .not_in_text = {"Lesen Sie"}},
      {.line = __LINE__,
       .rule = "credit-lines",
       .body = "<article>" + paragraphs({"first"}) +
               "<p><em>Quelle: Deutscher Verband, 2. Februar 2022</em></p><figure><img src=\"a.jpg\"><figcaption>"
               "Foto: A. Smith</figcaption></figure>" +
               paragraphs({"second"}) + "<p>Photo by J. Doe on Example</p><p>Permalink: https://example.org/p/1</p>" +
               paragraphs({"third"}) + "<p>Source: the council said so.</p></article>",
       .in_text = {"The second story"},
       .not_in_text = {"Quelle", "Photo by", "Source", "Permalink"},
       .in_html = {"<figcaption>Foto: A. Smith</figcaption>"}},
      {.line = __LINE__,
       .rule = "leading-short-blocks",
       .body = "<article><header>15 May 2019, <time>05:28</time><h1>The headline</h1></header>" +
               paragraphs({"first", "second"}) + "</article>",
       .in_text = {"The first story"},
       .not_in_text = {"05:28", "15 May"}},
      {.line = __LINE__,
       .rule = "leading-short-blocks",
       .body = "<article><p>Updated 3 May</p>" + paragraphs({"first", "second"}) + "</article>",
       .in_text = {"The first story"},
       .not_in_text = {"Updated"}},
      {.line = __LINE__,
       .rule = "leading-short-blocks",
       .body = "<article><p>Politics</p><h2>A letter</h2><p>Updated 3 May</p><p>Dear readers,</p><p>so it "
               "begins.</p>" +
               paragraphs({"first", "second"}) + "</article>",
       .in_text = {"Dear readers,\n\nso it begins.\n\nThe first story"},
       .not_in_text = {"Politics", "Updated"}},
      {.line = __LINE__,
       .rule = "leading-link-images",
       .body = "<article><div class=\"slider\"><a href=\"/other-1\"><img src=\"slide-1.jpg\"></a><a "
               "href=\"/other-2\"><img src=\"slide-2.jpg\"></a></div><a href=\"/media/lead-big.jpg\"><img "
               "src=\"lead.jpg\"></a>" +
               paragraphs({"first", "second"}) + "</article>",
       .in_html = {"lead.jpg"},
       .not_in_html = {"slide-1.jpg", "slide-2.jpg"}},
      {.line = __LINE__,
       .rule = "trailing-short-blocks",
       .body = "<div class=\"post\"><div class=\"text\">" + paragraphs({"first", "second"}) +
               "</div><p>Posted in News</p><p>Tagged weather and rain</p><p>By Anna Berg</p><p>Printed from the "
               "site</p><p>Filed at noon</p></div>",
       .in_text = {"The second story"},
       .not_in_text = {"Posted in", "Filed at noon"}},
      {.line = __LINE__,
       .rule = "trailing-short-blocks",
       .body = "<article>" + paragraphs({"first", "second"}) + "<p>Yours, Anna</p><address>12 Quay Street</address>" +
               "<p>Read more:</p></article>",
       .in_text = {"Yours, Anna", "12 Quay Street"},
       .not_in_text = {"Read more"}},
      {.line = __LINE__,
       .rule = "trailing-short-blocks",
       .body = "<article>" + paragraphs({"first", "second"}) +
               "<ol><li>Mix the flour and the butter.</li><li>Bake it for <a href=\"/t\">twenty minutes</a> at 180 "
               "degrees.</li></ol><p>Posted in <a href=\"/c\">Cakes</a></p></article>",
       .in_text = {"Mix the flour and the butter.\nBake it for twenty minutes at 180 degrees."},
       .not_in_text = {"Posted in"}},
      {.line = __LINE__,
       .rule = "trailing-short-blocks",
       .body = "<article>" + paragraphs({"first", "second"}) +
               "<table><tr><th>Fuel used</th><td>5.1 l</td></tr><tr><th>CO2 for each km</th><td>118 g</td></tr>"
               "</table><p>Posted in <a href=\"/c\">Cars</a></p></article>",
       .in_text = {"Fuel used", "CO2 for each km", "118 g"},
       .not_in_text = {"Posted in"}},
      {.line = __LINE__,
       .rule = "trailing-short-blocks",
       .body = "<article><section class=\"body\">" + prose("first") + "<br><h2>Where it went</h2><br>" +
               prose("second") + "<br>" + prose("third") + "</section></article>",
       .in_text = {"Where it went", "The third story"}},
      {.line = __LINE__,
       .rule = "end-with-the-paragraphs-container",
       .body = "<div class=\"wrap\"><div class=\"text\">" + paragraphs({"first", "second", "third"}) +
               "</div><p>Reprints need the written permission of Example News, and a fee.</p></div>",
       .in_text = {"The third story"},
       .not_in_text = {"Reprints"}},
      {.line = __LINE__,
       .rule = "trailing-notices",
       .body = "<article>" + paragraphs({"first", "second"}) +
               "<p>Subscribe now, for a few pounds a month, and read every story we publish, in full.</p><p>&copy; "
               "2026 Example News. All rights reserved.</p></article>",
       .in_text = {"The second story"},
       .not_in_text = {"Subscribe", "rights reserved"}},
      {.line = __LINE__,
       .rule = "trailing-notices",
       .body = "<article>" + paragraphs({"first", "second"}) +
               "<p>Get the latest news straight to your phone with the Example News app.</p><p>To comment on this "
               "story, you have to be logged in.</p></article>",
       .in_text = {"The second story"},
       .not_in_text = {"phone", "comment"}},
      {.line = __LINE__,
       .rule = "headline",
       .body = "<article><h1>The headline</h1>" + paragraphs({"first"}) + "<h1>A part</h1>" + paragraphs({"second"}) +
               "</article>",
       .in_text = {"A part"},
       .not_in_text = {"The headline"}},
      {.line = __LINE__,
       .rule = "title-heading",
       .body = "<article><p class=\"kicker\">Weather</p><h2>The weather turns</h2>" + paragraphs({"first", "second"}) +
               "<h2>The weather turns</h2><p>" + prose("third") + "</p></article>",
       .text_starts = "The first story",
       .in_text = {"read it.\n\nThe weather turns\n\nThe third story"},
       .title = "The weather turns | Example News"},
      {.line = __LINE__,
       .rule = "captions-follow-their-images",
       .body = "<article>" + paragraphs({"first"}) +
               "<figure><img src=\"data:image/gif;base64,R0lGOD\"><figcaption>A caption without its "
               "image</figcaption></figure>" +
               paragraphs({"second"}) + "</article>",
       .not_in_html = {"without its image"}},
  };
  return all;
}

// The empty switches leave every rule on, as for a real page. The differences are compared with an
// empty string and not tested as true or false, so a failure prints what is wrong with the copy.
// The loop goes on after a failed case, and one run therefore lists all the cases that a change
// affects.
TEST(MainContent, EachRuleDoesWhatItsCasesSay) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(differences(c, {}), "");
  }
}

// Switching any one rule off fails one of its cases: no rule is left untested, and none is dead.
TEST(MainContent, EveryRuleHasACaseThatFailsWithoutIt) {
  // Goes by the names the code reports, not by those in the table, so a rule added without any
  // case fails here too.
  for (const std::string_view rule : rule_names()) {
    SCOPED_TRACE(rule);
    // Names a single rule to leave out; the others stay on, so a new difference comes from that
    // rule alone.
    const RuleSwitches without{{std::string(rule)}};
    // Only the rule's own cases count. A case of another rule that also breaks does not help,
    // because the table would then not show where the rule is tested. The name is compared first,
    // so other cases are not extracted, and the search ends at the first case that differs.
    const bool pinned = std::any_of(cases().begin(), cases().end(),
                                    [&](const Case& c) { return c.rule == rule && !differences(c, without).empty(); });
    // A case that already fails with every rule on would also count as pinned. This result
    // therefore means something only while the test above passes.
    EXPECT_TRUE(pinned);
  }
}

// Keeps the table and the code's list of names in step. Rules are switched off by name, so two
// rules under one name could not be tested apart from each other.
TEST(MainContent, NamesEveryRuleOnce) {
  std::vector<std::string_view> names = rule_names();
  // Equal names have to be brought together first, because adjacent_find compares only neighbours.
  // The list is a copy, so sorting it changes nothing for the other tests.
  std::sort(names.begin(), names.end());
  // Reaching the end means that no two neighbours are equal, and so that no name occurs twice.
  EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
  // The other direction: a case with a mistyped or outdated rule name would still run with every
  // rule on, but the test that switches rules off would silently pass over it. The message names
  // the unknown rule.
  for (const Case& c : cases()) {
    EXPECT_NE(std::find(names.begin(), names.end(), c.rule), names.end()) << c.rule;
  }
}

}  // namespace
}  // namespace stowlet::article
