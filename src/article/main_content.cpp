#include "article/main_content.hpp"

#include <array>
#include <cstdlib>
#include <string_view>

namespace stowlet::article {
namespace {

// Less running text than this is no article.
constexpr std::size_t MIN_CONTENT_CHARS = 80;
// A marked element is content after all when it holds more than 1/share of the page's
// running text.
constexpr std::uint32_t STRONG_MARK_SHARE = 2;
constexpr std::uint32_t WEAK_MARK_SHARE = 3;
// An article, main or articleBody element inside the chosen root becomes the root when it
// holds at least this many tenths of the root's running text.
constexpr std::uint32_t ARTICLE_MARKUP_SHARE = 9;
// An article element outside the chosen root becomes the root when its running text is at
// least 1/share of the root's value.
constexpr double ARTICLE_ELEMENT_SHARE = 3;
// The root grows to its parent, up to PARENT_LEVELS times, when the parent adds at most this
// share of the root's text, with at most this share of it link text, in percent.
constexpr std::uint32_t PARENT_EXTRA_PERCENT = 100;
constexpr std::uint32_t PARENT_LINK_PERCENT = 15;
constexpr std::uint32_t PARENT_LEVELS = 2;
// Text after the container of the content's paragraphs is left out when it is at most this
// share of the paragraphs' text, in percent.
constexpr std::uint32_t TRAILING_TEXT_PERCENT = 20;
// A teaser: a linked heading in an element of at most this much text, looked for this many
// levels up from the heading.
constexpr std::uint32_t MAX_TEASER_CHARS = 400;
constexpr std::uint32_t TEASER_LEVELS = 3;
// A block of at most this much text just before a part left out is that part's label.
constexpr std::uint32_t MAX_LABEL_CHARS = 60;
// Inside the content, a container whose text is more than this many tenths link text, with no
// running text of its own, is a list of links.
constexpr std::uint32_t LINK_LIST_TENTHS = 4;

struct Stats {
  std::uint32_t chars = 0;       // characters of text, white space not counted
  std::uint32_t link_chars = 0;  // of which inside links
  std::uint32_t punctuation = 0;
  std::uint32_t links = 0;
  void add(const Stats& other) {
    chars += other.chars;
    link_chars += other.link_chars;
    punctuation += other.punctuation;
    links += other.links;
  }
};

bool is_block(Tag tag) {
  switch (tag) {
    case Tag::Address:
    case Tag::Article:
    case Tag::Aside:
    case Tag::Blockquote:
    case Tag::Body:
    case Tag::Caption:
    case Tag::Center:
    case Tag::Dd:
    case Tag::Details:
    case Tag::Div:
    case Tag::Dl:
    case Tag::Dt:
    case Tag::Figcaption:
    case Tag::Figure:
    case Tag::Footer:
    case Tag::Form:
    case Tag::H1:
    case Tag::H2:
    case Tag::H3:
    case Tag::H4:
    case Tag::H5:
    case Tag::H6:
    case Tag::Header:
    case Tag::Hr:
    case Tag::Html:
    case Tag::Li:
    case Tag::Main:
    case Tag::Nav:
    case Tag::Ol:
    case Tag::P:
    case Tag::Pre:
    case Tag::Section:
    case Tag::Summary:
    case Tag::Table:
    case Tag::Tbody:
    case Tag::Td:
    case Tag::Tfoot:
    case Tag::Th:
    case Tag::Thead:
    case Tag::Tr:
    case Tag::Ul: return true;
    default: return false;
  }
}

bool is_heading(Tag tag) {
  return tag == Tag::H1 || tag == Tag::H2 || tag == Tag::H3 || tag == Tag::H4 || tag == Tag::H5 || tag == Tag::H6;
}

Stats text_stats(std::string_view text) {
  Stats stats;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte & 0xC0) == 0x80) continue;
    if (byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r' || byte == '\f') continue;
    ++stats.chars;
    if (byte == ',' || byte == '.' || byte == ';' || byte == '!' || byte == '?' || byte == ':') {
      ++stats.punctuation;
    } else if (byte == 0xE0 && i + 2 < text.size() && text[i + 1] == '\xA5' && text[i + 2] == '\xA4') {
      ++stats.punctuation;  // the danda of Indic scripts
    } else if ((byte == 0xD8 && i + 1 < text.size() && text[i + 1] == '\x8C') ||
               (byte == 0xDB && i + 1 < text.size() && text[i + 1] == '\x94')) {
      ++stats.punctuation;  // Arabic comma and full stop
    } else if (byte == 0xE3 && i + 2 < text.size() && text[i + 1] == '\x80' &&
               (text[i + 2] == '\x81' || text[i + 2] == '\x82')) {
      ++stats.punctuation;  // 、。
    } else if (byte == 0xEF && i + 2 < text.size() && text[i + 1] == '\xBC' &&
               (text[i + 2] == '\x8C' || text[i + 2] == '\x81' || text[i + 2] == '\x9F' || text[i + 2] == '\x9B')) {
      ++stats.punctuation;  // ，！？；
    }
  }
  return stats;
}

// Words in class and id values that name what is not the article.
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
    std::string_view("tooltip"),
};
// Beginnings of run-together class names ("sharebuttons", "commentlist").
constexpr std::array BOILERPLATE_PREFIXES{
    std::string_view("comment"),    std::string_view("share"),      std::string_view("social"),
    std::string_view("related"),    std::string_view("sidebar"),    std::string_view("cookie"),
    std::string_view("breadcrumb"), std::string_view("newsletter"), std::string_view("advert"),
    std::string_view("footer"),     std::string_view("navbar"),
};

bool is_boilerplate_word(std::string_view word) {
  for (std::string_view known : BOILERPLATE_WORDS) {
    if (word == known) return true;
  }
  // A commentary is an article of opinion, not comments on one.
  if (word.starts_with("commentar")) return false;
  for (std::string_view prefix : BOILERPLATE_PREFIXES) {
    if (word.starts_with(prefix)) return true;
  }
  return false;
}

// How surely an element is not the article. Weak: a class or id word, which a wrapper of
// the article may carry too ("has-sidebar", "Section--Ads"). Strong: the element's kind or
// role, or a name for comments, which hold running text of their own.
enum class Mark : std::uint8_t { None, Weak, Strong };

// Whether a class or id value holds a boilerplate word; words are split at anything but
// letters and digits.
Mark names_boilerplate(std::string_view value) {
  Mark mark = Mark::None;
  std::size_t at = 0;
  while (at < value.size()) {
    while (at < value.size() && !std::isalnum(static_cast<unsigned char>(value[at]))) ++at;
    std::size_t end = at;
    while (end < value.size() && std::isalnum(static_cast<unsigned char>(value[end]))) ++end;
    const std::string_view word = value.substr(at, end - at);
    if (end > at && is_boilerplate_word(word)) {
      if (word.starts_with("comment") || word == "disqus") return Mark::Strong;
      mark = Mark::Weak;
    }
    at = end;
  }
  return mark;
}

// Whether a class or id value holds the word "teaser" or "teasers".
bool names_teaser(std::string_view value) {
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
  if (type.find("article") != std::string_view::npos || type.find("blogposting") != std::string_view::npos) {
    return Mark::None;
  }
  return std::max(names_boilerplate(document.attribute(node, Attr::Class)),
                  names_boilerplate(document.attribute(node, Attr::Id)));
}

// What a block's own text says about it: positive for running text, negative for link lists
// and short fragments.
double block_weight(Tag tag, const Stats& own) {
  if (own.chars == 0) return 0;
  const double chars = own.chars;
  const double link_density = own.link_chars / chars;
  if (link_density > 0.5) return -0.5 * chars;
  if (is_heading(tag)) return 0;
  if ((own.chars >= 100 && link_density < 0.35) || (own.chars >= 30 && own.punctuation >= 1 && link_density < 0.2)) {
    return chars * (1 - link_density);
  }
  return 0;
}

// The index after the subtree of `node`.
std::uint32_t end_of(const Document& document, std::uint32_t node) {
  std::uint32_t end = node + 1;
  while (end < document.nodes.size() && document.nodes[end].parent >= node && document.nodes[end].parent != NO_NODE)
    ++end;
  return end;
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

// The page's own element for its article, not a class name.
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

// An item of a list without links, which holds more than this item.
bool is_plain_item(const Document& document, const std::vector<Stats>& total, std::uint32_t node) {
  const Tag tag = document.nodes[node].tag;
  const std::uint32_t list = document.nodes[node].parent;
  if (tag != Tag::Li) return false;
  const Tag up = document.nodes[list].tag;
  if (up != Tag::Ul && up != Tag::Ol) return false;
  return total[list].link_chars == 0 && total[list].chars > total[node].chars;
}

// The content found with the page's marks; weak marks are left unread when `weak_marks` is
// false.
std::optional<MainContent> find_with_marks(const Document& document, bool weak_marks) {
  const std::size_t count = document.nodes.size();
  std::vector<Stats> total(count);  // all text in the subtree
  std::vector<Stats> flow(count);   // text reaching the node without crossing a block
  std::vector<double> value(count, 0);
  std::vector<bool> marked(count, false);
  std::vector<std::uint32_t> good_chars(count, 0);

  std::vector<Mark> marks(count, Mark::None);
  for (std::uint32_t i = 1; i < count; ++i) {
    marks[i] = boilerplate_mark(document, i);
    if (!weak_marks && marks[i] == Mark::Weak) marks[i] = Mark::None;
    marked[i] = marks[i] != Mark::None;
  }

  // Children come after their parents, so one backward pass sums every subtree.
  std::vector<double> own_value(count, 0);
  // Text anywhere inside a link is link text, in blocks within the link too (a teaser card).
  std::vector<bool> in_link(count, false);
  for (std::uint32_t i = 1; i < count; ++i) {
    in_link[i] = in_link[document.nodes[i].parent] || document.nodes[i].tag == Tag::A;
  }
  for (std::uint32_t i = static_cast<std::uint32_t>(count); i-- > 0;) {
    const Node& node = document.nodes[i];
    if (node.tag == Tag::Text) {
      total[i] = flow[i] = text_stats(document.text(node));
      if (in_link[i]) total[i].link_chars = flow[i].link_chars = flow[i].chars;
    } else if (node.tag == Tag::A) {
      flow[i].link_chars = flow[i].chars;
      total[i].link_chars = total[i].chars;
      flow[i].links = total[i].links = total[i].links + 1;
    }
    if (node.tag != Tag::Text && (is_block(node.tag) || i == 0)) {
      own_value[i] = block_weight(node.tag, flow[i]);
      if (own_value[i] > 0) good_chars[i] += flow[i].chars;
    }
    if (i == 0) break;
    const std::uint32_t parent = node.parent;
    total[parent].add(total[i]);
    if (!is_block(node.tag) || node.tag == Tag::Text) flow[parent].add(flow[i]);
    good_chars[parent] += good_chars[i];
  }

  // A marked element that holds most of the page's running text is the page's content after
  // all (a wrapper whose class names the sidebar it sits beside); weakly marked, a good part
  // of it is enough.
  const std::uint32_t all_good = good_chars[0];
  for (std::uint32_t i = 1; i < count; ++i) {
    if (!marked[i] || all_good == 0) continue;
    const std::uint32_t share = marks[i] == Mark::Strong ? STRONG_MARK_SHARE : WEAK_MARK_SHARE;
    if (good_chars[i] * share > all_good) marked[i] = false;
    // A teaser without links is the article's own lead, not a card pointing elsewhere.
    if (marks[i] == Mark::Weak && total[i].links == 0 &&
        (names_teaser(document.attribute(i, Attr::Class)) || names_teaser(document.attribute(i, Attr::Id)))) {
      marked[i] = false;
    }
  }
  // The value and the text of a subtree leave out its marked parts.
  std::vector<Stats> clean(count);
  for (std::uint32_t i = static_cast<std::uint32_t>(count); i-- > 0;) {
    value[i] += own_value[i];
    if (document.nodes[i].tag == Tag::Text) clean[i] = total[i];
    if (i != 0 && !marked[i]) {
      value[document.nodes[i].parent] += value[i];
      clean[document.nodes[i].parent].add(clean[i]);
    }
  }

  // The root: the element whose subtree has the most value, outside marked parts.
  std::vector<bool> excluded(count, false);
  std::uint32_t best = NO_NODE;
  double best_value = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    const Node& node = document.nodes[i];
    if (i != 0) excluded[i] = excluded[node.parent] || marked[i];
    if (node.tag == Tag::Text || excluded[i]) continue;
    if (value[i] > best_value) {
      best_value = value[i];
      best = i;
    }
  }
  if (best == NO_NODE) return std::nullopt;
  // The page's own article element elsewhere, when it holds running text of a third of the
  // root's value or more: a short article loses to a longer form, notice or list of
  // comments beside it (the nearby shares of a half and a fifth score the same).
  {
    std::uint32_t article = NO_NODE;
    for (std::uint32_t i = 1; i < count; ++i) {
      if (excluded[i] || !is_article_element(document, i)) continue;
      if (article == NO_NODE || good_chars[i] > good_chars[article]) article = i;
    }
    if (article != NO_NODE && good_chars[article] >= MIN_CONTENT_CHARS &&
        static_cast<double>(good_chars[article]) * ARTICLE_ELEMENT_SHARE >= value[best]) {
      best = article;
    }
  }
  // The page's own article markup inside the root, when it holds nearly all of the root's
  // running text, is the tighter bound.
  {
    std::uint32_t marked_up = NO_NODE;
    for (std::uint32_t i = best + 1; i < count && document.nodes[i].parent >= best; ++i) {
      if (excluded[i] || !is_article_markup(document, i)) continue;
      if (marked_up == NO_NODE || good_chars[i] > good_chars[marked_up]) marked_up = i;
    }
    if (marked_up != NO_NODE && good_chars[marked_up] * 10 >= good_chars[best] * ARTICLE_MARKUP_SHARE) {
      best = marked_up;
    }
  }

  // The root's parent, when what it adds is plain text with few links and no more than the
  // root's: the ingredients beside a recipe's steps, a lead beside the body (one to three
  // levels, link shares from a tenth to a fifth and added text from three quarters to all of
  // the root's score about the same).
  for (std::uint32_t level = 0; level < PARENT_LEVELS && best != 0; ++level) {
    const std::uint32_t up = document.nodes[best].parent;
    const std::uint32_t extra = clean[up].chars - clean[best].chars;
    const std::uint32_t extra_links = clean[up].link_chars - clean[best].link_chars;
    if (up != 0 && !excluded[up] && extra * 100 <= clean[best].chars * PARENT_EXTRA_PERCENT &&
        extra_links * 100 <= extra * PARENT_LINK_PERCENT) {
      best = up;
    } else {
      break;
    }
  }

  MainContent content;
  content.root = best;
  content.dropped.assign(count, false);
  // Inside the root: marked parts, and containers that are mostly links.
  std::size_t dropped_chars = 0;
  for (std::uint32_t i = best + 1; i < count; ++i) {
    const Node& node = document.nodes[i];
    const std::uint32_t parent = node.parent;
    if (parent != best && parent < best) break;  // left the root's subtree
    if (content.dropped[parent]) {
      content.dropped[i] = true;
      continue;
    }
    if (node.tag == Tag::Text || node.tag == Tag::A) continue;
    const Stats& stats = total[i];
    const bool link_list = is_block(node.tag) && stats.chars > 0 &&
                           stats.link_chars * 10 > stats.chars * LINK_LIST_TENTHS && good_chars[i] == 0 &&
                           (stats.links >= 2 || stats.chars == flow[i].chars);
    if (marked[i] || link_list) {
      content.dropped[i] = true;
      dropped_chars += stats.chars;
    }
  }
  // Teasers of other pages: a heading that is a link, with the little text around it.
  const std::uint32_t root_end = end_of(document, best);
  for (std::uint32_t i = best + 1; i < root_end; ++i) {
    const Node& node = document.nodes[i];
    if (content.dropped[i] || !is_heading(node.tag) || total[i].chars == 0 ||
        total[i].link_chars * 10 < total[i].chars * 8) {
      continue;
    }
    std::uint32_t teaser = NO_NODE;
    for (std::uint32_t up = node.parent, level = 0; up != best && level < TEASER_LEVELS;
         up = document.nodes[up].parent, ++level) {
      if (total[up].chars > MAX_TEASER_CHARS) break;
      teaser = up;
    }
    if (teaser == NO_NODE) continue;
    const std::uint32_t teaser_end = end_of(document, teaser);
    for (std::uint32_t j = teaser; j < teaser_end; ++j) content.dropped[j] = true;
    dropped_chars += total[teaser].chars;
  }

  // A short block that introduces a part left out ("Related articles:", "Read more") goes
  // with it.
  {
    struct Event {
      std::uint32_t node;
      bool dropped;
    };
    std::vector<Event> events;
    for (std::uint32_t i = best + 1; i < root_end; ++i) {
      const Node& node = document.nodes[i];
      if (content.dropped[i]) {
        if (!content.dropped[node.parent] && total[i].chars > 0) events.push_back({i, true});
        continue;
      }
      if (node.tag != Tag::Text && is_block(node.tag) && flow[i].chars > 0) events.push_back({i, false});
    }
    for (std::size_t k = events.size(); k-- > 1;) {
      const Event& label = events[k - 1];
      if (!events[k].dropped || label.dropped) continue;
      const std::uint32_t i = label.node;
      if (own_value[i] > 0 || flow[i].chars > MAX_LABEL_CHARS || total[i].chars != flow[i].chars) continue;
      // Nor is an item of a plain list: a label stands alone.
      if (is_plain_item(document, total, i)) continue;
      content.dropped[i] = true;
      dropped_chars += flow[i].chars;
      events[k - 1].dropped = true;
    }
  }

  // Short blocks before the first block of running text (a kicker, a date line, a notice)
  // are left out; headings stay.
  for (std::uint32_t i = best; i < count; ++i) {
    const Node& node = document.nodes[i];
    if (i != best && node.parent < best) break;
    if (content.dropped[i] || node.tag == Tag::Text || !is_block(node.tag) || flow[i].chars == 0) continue;
    if (own_value[i] > 0) break;
    if (is_heading(node.tag) || total[i].chars != flow[i].chars) continue;
    content.dropped[i] = true;
    dropped_chars += flow[i].chars;
  }
  // Likewise after the last block of running text (a byline, a share prompt, "read more"),
  // headings included.
  std::uint32_t end = best + 1;
  while (end < count && document.nodes[end].parent >= best) ++end;
  for (std::uint32_t i = end; i-- > best;) {
    const Node& node = document.nodes[i];
    if (content.dropped[i] || node.tag == Tag::Text || !is_block(node.tag) || flow[i].chars == 0) continue;
    if (own_value[i] > 0) break;
    if (total[i].chars != flow[i].chars) continue;
    // A list of plain items (points, steps) ends the text as a paragraph would.
    if (is_plain_item(document, total, i)) continue;
    content.dropped[i] = true;
    dropped_chars += flow[i].chars;
  }
  // The text ends with the container that holds most of its paragraphs when little follows
  // that container: what comes after it is a note, a bio, a prompt or a copyright line.
  {
    std::vector<std::uint32_t> direct(count, 0);  // running text in the node's own block children
    std::uint32_t kept_good = 0;
    for (std::uint32_t i = best + 1; i < end; ++i) {
      if (content.dropped[i] || own_value[i] <= 0 || document.nodes[i].tag == Tag::Text) continue;
      direct[document.nodes[i].parent] += flow[i].chars;
      kept_good += flow[i].chars;
    }
    std::uint32_t container = best;
    for (std::uint32_t i = best + 1; i < end; ++i) {
      if (direct[i] > direct[container]) container = i;
    }
    if (container != best) {
      const std::uint32_t container_end = end_of(document, container);
      std::uint32_t after = 0;
      for (std::uint32_t i = container_end; i < end; ++i) {
        // Earlier passes mark a block alone; its subtree goes with it.
        if (content.dropped[document.nodes[i].parent]) content.dropped[i] = true;
        if (!content.dropped[i] && document.nodes[i].tag == Tag::Text) after += total[i].chars;
      }
      if (after * 100 <= kept_good * TRAILING_TEXT_PERCENT) {
        for (std::uint32_t i = container_end; i < end; ++i) content.dropped[i] = true;
        dropped_chars += after;
      }
    }
  }
  {
    static const int H1 = std::getenv("H1") ? std::atoi(std::getenv("H1")) : 0;
    int seen = 0;
    for (std::uint32_t i = best; i < end && H1 > 0; ++i) {
      if (H1 == 3 && own_value[i] > 0 && !content.dropped[i]) break;
      if (content.dropped[i] || document.nodes[i].tag != Tag::H1) continue;
      if (H1 == 3) seen = 0;
      if ((H1 == 2 || H1 == 3) && seen++ > 0) break;
      content.dropped[i] = true;
      dropped_chars += total[i].chars;
    }
  }
  // The page's h1 before the text is its headline, which the entry carries apart as its
  // title.
  for (std::uint32_t i = best; i < end; ++i) {
    if (content.dropped[i]) continue;
    if (own_value[i] > 0) break;
    if (document.nodes[i].tag != Tag::H1) continue;
    content.dropped[i] = true;
    dropped_chars += total[i].chars;
  }
  content.text_size = total[best].chars - std::min<std::size_t>(dropped_chars, total[best].chars);
  if (content.text_size < MIN_CONTENT_CHARS) return std::nullopt;
  return content;
}

}  // namespace

std::optional<MainContent> find_main_content(const Document& document) {
  // Class words may mark every part of a page, its article too ("Section--Ads" on each
  // section of a test report): when they leave no content, the text alone decides.
  if (auto content = find_with_marks(document, true)) return content;
  return find_with_marks(document, false);
}

}  // namespace stowlet::article
