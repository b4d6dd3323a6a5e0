#include "article/internal/boilerplate.hpp"

#include "article/internal/block_scores.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace stowlet::article {
namespace {

// Words in class and id values that name what is not the article. (The additions cta,
// disclosure and the beginnings paywall, subscri, donat and embed: 7 snippets fewer wrongly
// kept, none fewer found; affiliate, notice, alert and buy: 5 fewer kept, none fewer found.)
constexpr std::array BOILERPLATE_WORDS{
    std::string_view("ad"),          std::string_view("ads"),
    std::string_view("advert"),      std::string_view("advertisement"),
    std::string_view("banner"),      std::string_view("breadcrumb"),
    std::string_view("breadcrumbs"), std::string_view("comment"),
    std::string_view("comments"),    std::string_view("consent"),
    std::string_view("cookie"),      std::string_view("cookies"),
    std::string_view("disqus"),      std::string_view("footer"),
    std::string_view("gdpr"),        std::string_view("menu"),
    std::string_view("meta"),        std::string_view("modal"),
    std::string_view("nav"),         std::string_view("navbar"),
    std::string_view("navigation"),  std::string_view("newsletter"),
    std::string_view("pagination"),  std::string_view("pager"),
    std::string_view("popup"),       std::string_view("promo"),
    std::string_view("recommended"), std::string_view("related"),
    std::string_view("share"),       std::string_view("sharing"),
    std::string_view("sidebar"),     std::string_view("social"),
    std::string_view("sponsor"),     std::string_view("sponsored"),
    std::string_view("subscribe"),   std::string_view("subscription"),
    std::string_view("tags"),        std::string_view("widget"),
    std::string_view("widgets"),     std::string_view("toolbar"),
    std::string_view("masthead"),    std::string_view("skip"),
    std::string_view("login"),       std::string_view("signup"),
    std::string_view("caption"),     std::string_view("credit"),
    std::string_view("credits"),     std::string_view("copyright"),
    std::string_view("byline"),      std::string_view("author"),
    std::string_view("date"),        std::string_view("published"),
    std::string_view("teaser"),      std::string_view("teasers"),
    std::string_view("infobox"),     std::string_view("btn"),
    std::string_view("search"),      std::string_view("rating"),
    std::string_view("vote"),        std::string_view("poll"),
    std::string_view("feedback"),    std::string_view("disclaimer"),
    std::string_view("bio"),         std::string_view("avatar"),
    std::string_view("profile"),     std::string_view("readmore"),
    std::string_view("prev"),        std::string_view("previous"),
    std::string_view("next"),        std::string_view("trending"),
    std::string_view("popular"),     std::string_view("mostread"),
    std::string_view("outbrain"),    std::string_view("taboola"),
    std::string_view("button"),      std::string_view("print"),
    std::string_view("tooltip"),     std::string_view("cta"),
    std::string_view("disclosure"),  std::string_view("affiliate"),
    std::string_view("notice"),      std::string_view("alert"),
    std::string_view("buy"),
};
// Beginnings of run-together class names ("sharebuttons", "commentlist").
constexpr std::array BOILERPLATE_PREFIXES{
    std::string_view("comment"),    std::string_view("share"),      std::string_view("social"),
    std::string_view("related"),    std::string_view("sidebar"),    std::string_view("cookie"),
    std::string_view("breadcrumb"), std::string_view("newsletter"), std::string_view("advert"),
    std::string_view("footer"),     std::string_view("navbar"),     std::string_view("paywall"),
    std::string_view("subscri"),    std::string_view("donat"),      std::string_view("embed"),
};

bool is_teaser_word(std::string_view word) { return word == "teaser" || word == "teasers"; }

bool is_boilerplate_word(std::string_view word) {
  for (std::string_view known : BOILERPLATE_WORDS) {
    if (word == known) return true;
    // The plural names the same part ("post-ratings", "votes": 1 snippet fewer wrongly kept, none
    // fewer found).
    if (word.size() == known.size() + 1 && word.back() == 's' && word.starts_with(known)) return true;
  }
  // A cookie notice's name may run the word in anywhere ("borlabscookie": 1 snippet fewer wrongly
  // kept, none fewer found).
  if (word.find("cookie") != std::string_view::npos) return true;
  // A commentary is an article of opinion, not comments on one.
  if (word.starts_with("commentar")) return false;
  for (std::string_view prefix : BOILERPLATE_PREFIXES) {
    if (word.starts_with(prefix)) return true;
  }
  return false;
}

// Whether a class or id value holds a boilerplate word; words are split at anything but
// letters and digits. A word after "with", "has", "no" or "without" in the same class name says
// what stands beside the element or is missing from it ("with-sidebar", "has-banner", "no-ads"),
// not what it is (1 snippet more found, none more kept).
Mark names_boilerplate(std::string_view value, bool besides_teaser = false) {
  std::size_t at = 0;
  bool beside = false;  // the word before, in the same class name, says the part is beside this one
  while (at < value.size()) {
    while (at < value.size() && !std::isalnum(static_cast<unsigned char>(value[at]))) {
      if (value[at] == ' ') beside = false;
      ++at;
    }
    std::size_t end = at;
    while (end < value.size() && std::isalnum(static_cast<unsigned char>(value[end]))) ++end;
    const std::string_view word = value.substr(at, end - at);
    if (end > at && !beside && is_boilerplate_word(word) && !(besides_teaser && is_teaser_word(word))) {
      return Mark::Weak;
    }
    beside = word == "with" || word == "has" || word == "no" || word == "without";
    at = end;
  }
  return Mark::None;
}

bool value_names_teaser(std::string_view value) {
  for (std::size_t at = value.find("teaser"); at != std::string_view::npos; at = value.find("teaser", at + 1)) {
    std::size_t end = at + 6;
    if (end < value.size() && value[end] == 's') ++end;
    const bool starts = at == 0 || !std::isalnum(static_cast<unsigned char>(value[at - 1]));
    const bool ends = end == value.size() || !std::isalnum(static_cast<unsigned char>(value[end]));
    if (starts && ends) return true;
  }
  return false;
}

bool is_hidden(const Document& document, std::uint32_t node) {
  if (document.has_attribute(node, Attr::Hidden)) return true;
  const std::string_view style = document.attribute(node, Attr::Style);
  return style.find("display:none") != std::string_view::npos ||
         style.find("display: none") != std::string_view::npos ||
         style.find("visibility:hidden") != std::string_view::npos ||
         style.find("visibility: hidden") != std::string_view::npos;
}

// A class or id that names the body of an article: a word for the article ("article",
// "entry", "post", "story") and one for its text ("body", "content", "text"), apart
// ("entry-content") or run together ("articlebody").
bool names_article_body(std::string_view value) {
  static constexpr std::array WHAT{std::string_view("article"), std::string_view("entry"), std::string_view("post"),
                                   std::string_view("story"),   std::string_view("blog"),  std::string_view("news")};
  static constexpr std::array PART{std::string_view("body"), std::string_view("content"), std::string_view("text")};
  bool what = false;
  std::size_t at = 0;
  while (at < value.size()) {
    if (!std::isalnum(static_cast<unsigned char>(value[at]))) {
      // A new class name starts at white space; a word within one at - or _.
      if (value[at] == ' ') what = false;
      ++at;
      continue;
    }
    std::size_t word_end = at;
    while (word_end < value.size() && std::isalnum(static_cast<unsigned char>(value[word_end]))) ++word_end;
    const std::string_view word = value.substr(at, word_end - at);
    for (std::string_view part : PART) {
      if (what && word == part) return true;
      for (std::string_view w : WHAT) {
        if (word.size() == w.size() + part.size() && word.starts_with(w) && word.ends_with(part)) return true;
      }
    }
    bool is_what = false;
    for (std::string_view w : WHAT) is_what = is_what || word == w;
    what = is_what;
    at = word_end;
  }
  return false;
}

}  // namespace

Mark boilerplate_mark(const Document& document, std::uint32_t node) {
  const Tag tag = document.nodes[node].tag;
  if (tag == Tag::Nav || tag == Tag::Aside || tag == Tag::Footer || tag == Tag::Figcaption) return Mark::Strong;
  if (is_hidden(document, node)) return Mark::Strong;
  const std::string_view role = document.attribute(node, Attr::Role);
  if (role == "navigation" || role == "banner" || role == "contentinfo" || role == "complementary" || role == "menu" ||
      role == "menubar" || role == "search" || role == "dialog" || role == "alertdialog") {
    return Mark::Strong;
  }
  // The page's own outer elements and its article are never boilerplate by a class name.
  if (tag == Tag::Html || tag == Tag::Body || tag == Tag::Article || tag == Tag::Main || tag == Tag::Text) {
    return Mark::None;
  }
  if (document.attribute(node, Attr::Itemprop) == "articlebody") return Mark::None;
  const std::string_view type = document.attribute(node, Attr::Itemtype);
  // Only a block can be the article that an item type names: a rating widget inline in the text
  // may carry the type too (with plural class words, 1 snippet fewer wrongly kept, none fewer found).
  if (is_block(tag) &&
      (type.find("article") != std::string_view::npos || type.find("blogposting") != std::string_view::npos)) {
    return Mark::None;
  }
  // A heading's id is an anchor made of its own words ("what-comes-next"), not a name of a part (2
  // snippets more found, none more kept).
  const Mark by_id = is_heading(tag) ? Mark::None : names_boilerplate(document.attribute(node, Attr::Id));
  return std::max(names_boilerplate(document.attribute(node, Attr::Class)), by_id);
}

bool is_article_element(const Document& document, std::uint32_t node) {
  const Tag tag = document.nodes[node].tag;
  return tag == Tag::Article || tag == Tag::Main || document.attribute(node, Attr::Itemprop) == "articlebody";
}

bool is_article_markup(const Document& document, std::uint32_t node) {
  const Tag tag = document.nodes[node].tag;
  return tag == Tag::Article || tag == Tag::Main || document.attribute(node, Attr::Itemprop) == "articlebody" ||
         names_article_body(document.attribute(node, Attr::Class)) ||
         names_article_body(document.attribute(node, Attr::Id));
}

bool names_caption(const Document& document, std::uint32_t node) {
  for (const Attr attr : {Attr::Class, Attr::Id}) {
    if (document.attribute(node, attr).find("caption") != std::string_view::npos) return true;
  }
  return false;
}

bool names_teaser(const Document& document, std::uint32_t node) {
  const std::string_view class_value = document.attribute(node, Attr::Class);
  const std::string_view id = document.attribute(node, Attr::Id);
  return (value_names_teaser(class_value) || value_names_teaser(id)) &&
         names_boilerplate(class_value, true) == Mark::None && names_boilerplate(id, true) == Mark::None;
}

}  // namespace stowlet::article
