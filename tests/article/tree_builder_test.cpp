#include "article/internal/tree_builder.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "article/article.hpp"
#include "article/internal/document_builder.hpp"
#include "article/internal/parse.hpp"

namespace stowlet::article {
namespace {

std::string_view name_of(Tag tag) {
  switch (tag) {
    case Tag::A: return "a";
    case Tag::B: return "b";
    case Tag::Body: return "body";
    case Tag::Br: return "br";
    case Tag::Dd: return "dd";
    case Tag::Div: return "div";
    case Tag::Dl: return "dl";
    case Tag::Dt: return "dt";
    case Tag::Em: return "em";
    case Tag::Html: return "html";
    case Tag::I: return "i";
    case Tag::Img: return "img";
    case Tag::Li: return "li";
    case Tag::Noscript: return "noscript";
    case Tag::Ol: return "ol";
    case Tag::P: return "p";
    case Tag::Pre: return "pre";
    case Tag::Span: return "span";
    case Tag::Table: return "table";
    case Tag::Tbody: return "tbody";
    case Tag::Td: return "td";
    case Tag::Th: return "th";
    case Tag::Tr: return "tr";
    case Tag::Ul: return "ul";
    default: return "?";
  }
}

// The tree under body as name(children), texts quoted, white-space-only texts left out, and
// an element's class after a dot. Adjacent texts are one, as in browsers.
void outline(const Document& document, std::uint32_t index, std::string& out) {
  const Node& node = document.nodes[index];
  if (node.tag == Tag::Text) {
    const std::string_view text = document.text(node);
    if (text.find_first_not_of(" \t\n") != std::string_view::npos) out += "'" + std::string(text) + "'";
    return;
  }
  out += name_of(node.tag);
  if (document.has_attribute(index, Attr::Class)) out += "." + std::string(document.attribute(index, Attr::Class));
  if (node.first_child == NO_NODE) return;
  out += "(";
  const std::size_t open = out.size();
  for (std::uint32_t child = node.first_child; child != NO_NODE; child = document.nodes[child].next) {
    if (out.size() > open && out.back() != '(' && out.back() != ',') out += ",";
    outline(document, child, out);
  }
  if (out.back() == ',') out.pop_back();
  out += ")";
}

std::string body_of(std::string_view html) {
  const Document document = parse_document(html);
  for (std::uint32_t i = 0; i < document.nodes.size(); ++i) {
    if (document.nodes[i].tag != Tag::Body) continue;
    std::string out;
    outline(document, i, out);
    return out;
  }
  return "no body";
}

TEST(TreeBuilder, BuildsTheTreeBrowsersBuild) {
  struct Case {
    int line;
    std::string_view html;
    std::string_view body;
  };
  const Case cases[] = {
      // Implied end tags and elements.
      {__LINE__, "<p>One<p>Two", "body(p('One'),p('Two'))"},
      {__LINE__, "<ul><li>a<li>b</ul><ol><li>c<ul><li>d</ul><li>e</ol>",
       "body(ul(li('a'),li('b')),ol(li('c',ul(li('d'))),li('e')))"},
      {__LINE__, "<dl><dt>t<dd>d<dt>u</dl>", "body(dl(dt('t'),dd('d'),dt('u')))"},
      {__LINE__, "<p>text<div>block</div>more", "body(p('text'),div('block'),'more')"},
      {__LINE__, "<li><p>A</p><p>B</p></li>", "body(li(p('A'),p('B')))"},
      {__LINE__, "x</p>y", "body('x',p,'y')"},
      {__LINE__, "<p>A<img src=x>B<br>C</br>D", "body(p('A',img,'B',br,'C',br,'D'))"},
      {__LINE__, "<pre>\nline</pre>", "body(pre('line'))"},
      // Tables, their implied parts, and cells closing cells.
      {__LINE__, "<table><tr><td>a<td>b<tr><th>c</table>after",
       "body(table(tbody(tr(td('a'),td('b')),tr(th('c')))),'after')"},
      {__LINE__, "<table><td><p>in cell</table><p>out", "body(table(tbody(tr(td(p('in cell'))))),p('out'))"},
      {__LINE__, "<table><tr><td><table><tr><td>inner</table>outer</table>",
       "body(table(tbody(tr(td(table(tbody(tr(td('inner')))),'outer')))))"},
      // Misplaced content stays where it stands (browsers move it before the table).
      {__LINE__, "<table><div>x</div><tr><td>c</table>", "body(table(div('x'),tbody(tr(td('c')))))"},
      // Formatting elements: a block inside one keeps it open to the block's end.
      {__LINE__, "<b>x<p>y</b>z</p>w", "body(b('x',p('yz')),'w')"},
      {__LINE__, "<p><b><i>x</b>y</p>", "body(p(b(i('x')),'y'))"},
      {__LINE__, "<a href=1>one<a href=2>two", "body(a('one'),a('two'))"},
      {__LINE__, "<div><span>a</div>b", "body(div(span('a')),'b')"},
      // The head ends where body content begins; a late body tag lends the body its class.
      {__LINE__, "<head><title>T</title><div>early</div>", "body(div('early'))"},
      {__LINE__, "<head><noscript><img src=pixel></noscript></head><body class=page><p>Text",
       "body.page(img,p('Text'))"},
      {__LINE__, "<html><body><p>a</p></body></html><p>after the end", "body(p('a'),p('after the end'))"},
      // Raw text is text, and elements read raw are left out.
      {__LINE__, "<script>document.write('<p>Injected</p>')</script><p>y", "body(p('y'))"},
      {__LINE__, "<p>a<title>T<p>no</title>b", "body(p('ab'))"},
      {__LINE__, "<textarea><p>no</textarea><style>p{}</style><xmp><b>shown</b></xmp>", "body(?('<b>shown</b>'))"},
      {__LINE__, "<noembed><p>no</noembed><noframes><p>no</noframes><p>yes", "body(p('yes'))"},
      {__LINE__, "<select><option>a<p>b</select><p>c", "body(p('c'))"},
      // SVG and MathML: left out, and left where an HTML element breaks out of them.
      {__LINE__, "<svg><image href=x /><p>broke out</svg>", "body(p('broke out'))"},
      {__LINE__, "<svg><title>Icon</title><foreignObject><p>inside</p></foreignObject></svg><p>after",
       "body(p('after'))"},
      {__LINE__, "<math><mi>x</mi></math>after", "body('after')"},
      // Comments as browsers end them: at once for <!--> and <!--->, at the first > for a CDATA
      // section in HTML content (one in SVG is text, and SVG's).
      {__LINE__, "<p>a<!-->b<!--->c<!-- d -->e</p>", "body(p('abce'))"},
      {__LINE__, "<p><![CDATA[>shown]]></p>", "body(p('shown]]>'))"},
      {__LINE__, "<svg><![CDATA[</svg><p>not html]]></svg><p>after", "body(p('after'))"},
      // NUL characters are dropped from text.
      {__LINE__, std::string_view("<p>a\0b</p>", 10), "body(p('ab'))"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(body_of(c.html), c.body) << c.html;
    // The same tree for any split of the input.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{3}}) {
      TreeBuilder builder(c.html.size());
      for (std::size_t at = 0; at < c.html.size(); at += piece) builder.feed(c.html.substr(at, piece));
      const Document document = builder.finish();
      std::string split;
      for (std::uint32_t i = 0; i < document.nodes.size(); ++i) {
        if (document.nodes[i].tag == Tag::Body) {
          outline(document, i, split);
          break;
        }
      }
      EXPECT_EQ(split, c.body) << "in pieces of " << piece;
    }
  }
}

// What libxml2's parser lost of a page and browsers show.
TEST(TreeBuilder, KeepsInTheCopyTheTextAfterShortCommentsAndCdata) {
  const std::string paragraph =
      "The story goes on for a while, with commas, clauses and full stops. It says what happened, "
      "where it happened and why it matters to the people who read it.";
  for (std::string_view opening : {"<!-->", "<!--->", "<![CDATA[>"}) {
    SCOPED_TRACE(opening);
    const std::string html = "<html><body><article><p>" + paragraph + "</p>" + std::string(opening) +
                             "<p>Shown after it: " + paragraph + "</p></article></body></html>";
    const auto copy = extract_article(html, {"https://example.org/", "text/html"});
    ASSERT_TRUE(copy.has_value());
    ASSERT_TRUE(copy->has_value());
    EXPECT_NE((*copy)->text.find("Shown after it"), std::string::npos) << (*copy)->text;
  }
}

TEST(TreeBuilder, KeepsAtMostTheCapOfAttributesOfOneElement) {
  // 200,000 attributes: those past the tokenizer's cap are read and dropped unseen, so the id
  // after them is not kept, while one before them is.
  std::string many;
  for (int i = 0; i < 200000; ++i) many += " a" + std::to_string(i);
  for (const auto& [html, id] :
       {std::pair<std::string, std::string_view>{"<div" + many + " id=late>x</div>", ""},
        std::pair<std::string, std::string_view>{"<div id=early" + many + ">x</div>", "early"}}) {
    const Document document = parse_document(html);
    bool found = false;
    for (std::uint32_t i = 0; i < document.nodes.size(); ++i) {
      if (document.nodes[i].tag != Tag::Div) continue;
      found = true;
      EXPECT_EQ(document.attribute(i, Attr::Id), id);
      ASSERT_NE(document.nodes[i].first_child, NO_NODE);
      EXPECT_EQ(document.text(document.nodes[document.nodes[i].first_child]), "x");
    }
    EXPECT_TRUE(found);
  }
}

TEST(TreeBuilder, BoundsTheNestingItOpens) {
  // Past MAX_OPEN_ELEMENTS start tags are counted, not opened, and end tags are matched by
  // count; the text of the deepest goes to the deepest element built.
  const std::size_t deep = 3 * MAX_OPEN_ELEMENTS;
  std::string html = "<body>";
  for (std::size_t i = 0; i < deep; ++i) html += "<div>";
  html += "deep text<script>not text</script>";
  for (std::size_t i = 0; i < deep; ++i) html += "</div>";
  html += "<p>after";
  const Document document = parse_document(html);
  std::size_t depth = 0;
  std::uint32_t deepest = 0;
  for (std::uint32_t i = 0; i < document.nodes.size(); ++i) {
    std::size_t d = 0;
    for (std::uint32_t up = document.nodes[i].parent; up != NO_NODE; up = document.nodes[up].parent) ++d;
    if (document.nodes[i].tag == Tag::Text && d > depth) {
      depth = d;
      deepest = i;
    }
  }
  EXPECT_LE(depth, MAX_TREE_DEPTH + 2);
  EXPECT_EQ(document.text(document.nodes[deepest]), "deep text");
  EXPECT_EQ(body_of(html).find("not text"), std::string::npos);
  EXPECT_TRUE(body_of(html).ends_with("p('after'))")) << body_of(html).substr(body_of(html).size() - 40);
}

TEST(ExtractArticle, GivesUpPastItsTimeLimitOrAtAStop) {
  const std::string html = "<p>Some text, with commas, of a page that would have had a copy.</p>";
  const auto over = extract_article(html, {"https://example.org/", "text/html"}, {std::chrono::milliseconds(0), {}});
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error(), ExtractError::over_time(std::chrono::milliseconds(0)));
  EXPECT_EQ(over.error().text(), "it took longer than 0 ms");

  std::stop_source stopping;
  stopping.request_stop();
  const auto stopped =
      extract_article(html, {"https://example.org/", "text/html"}, {EXTRACT_TIME_LIMIT, stopping.get_token()});
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error(), ExtractError::stopped());
  EXPECT_EQ(stopped.error().text(), "the service is stopping");
}

}  // namespace
}  // namespace stowlet::article
