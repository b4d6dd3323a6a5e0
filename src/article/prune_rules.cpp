#include "article/internal/prune_rules.hpp"

#include "article/internal/figures.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <vector>

#include "base/ascii.hpp"

namespace stowlet::article {
namespace {

bool is_list_of_own_items(const Document& document, const Scores& scores, std::uint32_t node);

// Whether each list asked about holds own items, worked out once a list: is_plain_item asks for
// every item, and the items of nested lists come in turn (asked afresh each time, a list of
// 100,000 items with a list in every other one took 28 s).
class OwnItemLists {
 public:
  explicit OwnItemLists(const Document& document) : known_(document.nodes.size(), Known::Not) {}
  bool holds_own_items(const Document& document, const Scores& scores, std::uint32_t list) {
    if (known_[list] == Known::Not) {
      known_[list] = is_list_of_own_items(document, scores, list) ? Known::Yes : Known::No;
    }
    return known_[list] == Known::Yes;
  }

 private:
  enum class Known : std::uint8_t { Not, Yes, No };
  std::vector<Known> known_;
};

// An item of a list without links, which holds more than this item; or an item mostly of text
// of its own in a list of own items (a step with a link in it: 3 snippets more found, none more
// kept).
bool is_plain_item(const Document& document, const Scores& scores, std::uint32_t node, OwnItemLists& lists) {
  const std::uint32_t list = document.nodes[node].parent;
  if (document.nodes[node].tag != Tag::Li) return false;
  const Tag up = document.nodes[list].tag;
  if (up != Tag::Ul && up != Tag::Ol) return false;
  if (scores.total[list].link_chars == 0) return scores.total[list].chars > scores.total[node].chars;
  return lists.holds_own_items(document, scores, list) &&
         !at_least_percent(scores.total[node].link_chars, scores.total[node].chars, 50);
}

// Whether the block's text ends in a colon: it introduces what follows ("Read more:").
bool introduces(const Document& document, const Scores& scores, std::uint32_t block) {
  for (std::uint32_t i = scores.end[block]; i-- > block;) {
    if (document.nodes[i].tag != Tag::Text) continue;
    std::string_view text = document.text(document.nodes[i]);
    while (!text.empty() && base::is_html_space(text.back())) text.remove_suffix(1);
    if (!text.empty()) return text.back() == ':';
  }
  return false;
}

// Whether the node stands in a table below the root.
bool in_table(const Document& document, std::uint32_t node, std::uint32_t root) {
  for (std::uint32_t up = node; up != root && up != NO_NODE; up = document.nodes[up].parent) {
    if (document.nodes[up].tag == Tag::Tr) return true;
  }
  return false;
}

// A block whose text all stands in the block itself, none in blocks inside it.
bool is_leaf_block(const Document& document, const Scores& scores, std::uint32_t node) {
  const Tag tag = document.nodes[node].tag;
  return tag != Tag::Text && is_block(tag) && scores.total[node].chars == scores.flow[node].chars;
}

// The nearest block around a text or inline node (the node itself when it is a block), or
// `stop` when it is reached first.
std::uint32_t enclosing_block(const Document& document, std::uint32_t node, std::uint32_t stop) {
  while (node != stop && (document.nodes[node].tag == Tag::Text || !is_block(document.nodes[node].tag))) {
    node = document.nodes[node].parent;
  }
  return node;
}

// Whether the node is inline within a block with no blocks inside, and less than half of its
// text: words of a sentence, not a widget standing in loose text (the corpus unchanged; the
// words of an affiliate link or a tooltip were cut out of their sentences before).
bool inside_a_sentence(const Document& document, const Scores& scores, std::uint32_t node) {
  const std::uint32_t block = enclosing_block(document, node, NO_NODE);
  return block != node && block != NO_NODE &&
         scores.total[block].chars == scores.flow[block].chars &&
         !at_least_percent(scores.total[node].chars, scores.flow[block].chars, 50);
}

// Marked parts inside the root: the page's own boilerplate; but a figure stays whole, its
// caption and credit included, and words of a sentence that a class names (an affiliate link, a
// tooltip) stay in it.
void drop_marked_parts(const PruneInput& input, Selection& selection) {
  const Document& document = input.document;
  const Scores& scores = input.scores;
  for (std::uint32_t i = selection.root() + 1; i < selection.end(); ++i) {
    if (!scores.marked[i] || selection.dropped(i) || selection.in_figure(i)) continue;
    if (scores.marks[i] == Mark::Weak && inside_a_sentence(document, scores, i)) continue;
    selection.drop(i);
  }
}

// A container whose text is more than LINK_LIST_PERCENT link text, with no running text of its
// own, and several links or only text of its own, is a list of links (measured at 40%: F 0.917,
// precision 0.906 against 0.902 at a half).
constexpr double LINK_LIST_PERCENT = 40;

// A list or table whose items mostly hold text of their own, beside their links or without any
// (an amount before an ingredient), is no list of links, nor are its parts (3 snippets more
// found, none more kept; counting items without links too, 1 more found); nor does its text make
// a container around it one (a table of linked products and their prices in a box: 1 more found,
// none more kept).
constexpr std::uint32_t MIN_OWN_ITEM_CHARS = 2;
constexpr double OWN_ITEMS_PERCENT = 50;

bool is_list_of_own_items(const Document& document, const Scores& scores, std::uint32_t node) {
  const Tag tag = document.nodes[node].tag;
  if (tag != Tag::Ul && tag != Tag::Ol && tag != Tag::Table && tag != Tag::Tbody) return false;
  std::uint32_t items = 0;
  std::uint32_t own = 0;
  auto count = [&](std::uint32_t item) {
    const Tag item_tag = document.nodes[item].tag;
    if (item_tag != Tag::Li && item_tag != Tag::Tr) return;
    const Stats& stats = scores.total[item];
    ++items;
    own += stats.chars - stats.link_chars >= MIN_OWN_ITEM_CHARS;
  };
  for (std::uint32_t child = document.nodes[node].first_child; child != NO_NODE; child = document.nodes[child].next) {
    if (document.nodes[child].tag != Tag::Tbody) {
      count(child);
      continue;
    }
    for (std::uint32_t row = document.nodes[child].first_child; row != NO_NODE; row = document.nodes[row].next) {
      count(row);
    }
  }
  return items >= 2 && at_least_percent(own, items, OWN_ITEMS_PERCENT);
}

void drop_link_lists(const PruneInput& input, Selection& selection) {
  const Document& document = input.document;
  const Scores& scores = input.scores;
  const std::uint32_t root = selection.root();
  // The outermost lists of own items, in document order, and the sums of their text before each:
  // their text counts for no container around them.
  std::vector<std::uint32_t> own_lists;
  std::vector<Stats> before{Stats{}};
  for (std::uint32_t i = root + 1; i < selection.end(); ++i) {
    if (!is_list_of_own_items(document, scores, i)) continue;
    own_lists.push_back(i);
    before.push_back(before.back());
    before.back().add(scores.total[i]);
    i = scores.end[i] - 1;
  }
  for (std::uint32_t i = root + 1; i < selection.end(); ++i) {
    const Tag tag = document.nodes[i].tag;
    if (selection.dropped(i) || tag == Tag::Text || tag == Tag::A || !is_block(tag) || selection.is_figure_part(i)) {
      continue;
    }
    if (is_list_of_own_items(document, scores, i)) {
      i = scores.end[i] - 1;
      continue;
    }
    Stats stats = scores.total[i];
    const auto first = std::lower_bound(own_lists.begin(), own_lists.end(), i) - own_lists.begin();
    const auto last = std::lower_bound(own_lists.begin(), own_lists.end(), scores.end[i]) - own_lists.begin();
    stats.chars -= before[last].chars - before[first].chars;
    stats.link_chars -= before[last].link_chars - before[first].link_chars;
    stats.links -= before[last].links - before[first].links;
    if (stats.chars > 0 && over_percent(stats.link_chars, stats.chars, LINK_LIST_PERCENT) &&
        scores.good_chars[i] == 0 && (stats.links >= 2 || stats.chars == scores.flow[i].chars)) {
      selection.drop(i);
    }
  }
}

// Teasers of other pages (teaser_around) inside the content: a card in the body, a list of
// related posts. A teaser is at most half of the text left: a short article with one card keeps
// its text.
constexpr double MAX_TEASER_SHARE_PERCENT = 50;

void drop_teasers(const PruneInput& input, Selection& selection) {
  const Document& document = input.document;
  const Scores& scores = input.scores;
  for (std::uint32_t i = selection.root() + 1; i < selection.end(); ++i) {
    // The heading itself may have gone as a link list already; its card has not.
    if (!is_linked_heading(document, scores, i)) continue;
    const std::uint32_t teaser = teaser_around(document, scores, i, selection.root());
    if (teaser != NO_NODE && !selection.dropped(teaser) &&
        !at_least_percent(scores.total[teaser].chars, selection.text_size(), MAX_TEASER_SHARE_PERCENT)) {
      selection.drop(teaser);
    }
  }
}

// A block of at most MAX_LABEL_CHARS just before a part left out is that part's label
// ("Related articles:", "Read more"), and goes with it (F 0.913 to 0.914).
constexpr std::uint32_t MAX_LABEL_CHARS = 60;

void drop_labels(const PruneInput& input, Selection& selection) {
  const Document& document = input.document;
  const Scores& scores = input.scores;
  struct Event {
    std::uint32_t node;
    bool dropped;
  };
  std::vector<Event> events;
  for (std::uint32_t i = selection.root() + 1; i < selection.end(); ++i) {
    const Node& node = document.nodes[i];
    if (selection.is_figure_part(i)) {
      i = scores.end[i] - 1;
      continue;
    }
    if (selection.dropped(i)) {
      if (!selection.dropped(node.parent) && scores.total[i].chars > 0) events.push_back({i, true});
      continue;
    }
    if (node.tag != Tag::Text && is_block(node.tag) && scores.flow[i].chars > 0) events.push_back({i, false});
  }
  OwnItemLists lists(document);
  for (std::size_t k = events.size(); k-- > 1;) {
    const Event& label = events[k - 1];
    if (!events[k].dropped || label.dropped) continue;
    const std::uint32_t i = label.node;
    if (scores.is_running_text(i) || scores.flow[i].chars > MAX_LABEL_CHARS || !is_leaf_block(document, scores, i)) {
      continue;
    }
    // Nor is an item of a plain list or a cell of a table: a label stands alone (in a table,
    // one dropped cell took every short cell before it: 3 snippets more found, none more kept).
    if (is_plain_item(document, scores, i, lists) || in_table(document, i, selection.root())) continue;
    selection.drop(i);
    events[k - 1].dropped = true;
  }
}

// A kept block outside figures with text of its own alone, 1 to `max_chars` characters of it.
bool is_short_line(const Document& document, const Scores& scores, const Selection& selection, std::uint32_t node,
                   std::uint32_t max_chars) {
  const Tag tag = document.nodes[node].tag;
  return !selection.dropped(node) && !selection.in_figure(node) && tag != Tag::Text && is_block(tag) &&
         is_leaf_block(document, scores, node) && scores.total[node].chars > 0 && scores.total[node].chars <= max_chars;
}

// The text of a block, its words joined as they stand.
std::string block_text(const Document& document, const Scores& scores, std::uint32_t block) {
  std::string text;
  for (std::uint32_t j = block; j < scores.end[block]; ++j) {
    if (document.nodes[j].tag == Tag::Text) text += document.text(document.nodes[j]);
  }
  return text;
}

// Whether the text, past white space and the characters in `skipped`, opens with one of the
// openings (written in lower case; ASCII case is ignored in the text).
bool opens_with(std::string_view text, std::span<const std::string_view> openings, std::string_view skipped = {}) {
  while (!text.empty() && (base::is_html_space(text.front()) || skipped.find(text.front()) != std::string_view::npos)) {
    text.remove_prefix(1);
  }
  std::size_t longest = 0;
  for (const std::string_view opening : openings) longest = std::max(longest, opening.size());
  const std::string lower = base::ascii_lowercase(text.substr(0, std::min(text.size(), longest)));
  return std::any_of(openings.begin(), openings.end(),
                     [&](std::string_view opening) { return lower.starts_with(opening); });
}

// Short blocks that point elsewhere by what they say ("Related articles", "Lesen Sie auch",
// "Vous aimerez aussi"), in the languages of the corpus: the label of a list of other pages,
// wherever it stands, whether the list went or not (6 snippets fewer wrongly kept, none fewer
// found). A label long enough to read as a sentence still is one when it ends in a colon ("Lesen
// Sie auch die folgenden Beiträge:": 2 fewer kept, none fewer found).
bool points_elsewhere(std::string_view text) {
  static constexpr std::string_view OPENINGS[] = {
      // English
      "related", "read more", "read also", "see also", "more from", "more on this", "you may also", "you might also",
      "recommended", "more stories", "most read", "most popular", "share this", "about the author",
      // German
      "\u00e4hnliche", "\u00c4hnliche", "mehr zum thema", "weitere artikel", "weitere beitr", "lesen sie auch",
      "lesen sie mehr", "weiterlesen", "das k\u00f6nnte", "das thema k\u00f6nnte", "auch interessant", "empfehlungen",
      "zum weiterlesen", "vorschau auf", "entdecke weitere", "beliebte",
      // French, Spanish, Italian, Portuguese, Polish
      "vous aimerez", "\u00e0 lire aussi", "lire aussi", "sur le m\u00eame sujet", "articles similaires",
      "te puede interesar", "lee tambi\u00e9n", "noticias relacionadas", "tambi\u00e9n te puede", "leggi anche",
      "potrebbe interessarti", "articoli correlati", "leia tamb\u00e9m", "veja tamb\u00e9m", "zobacz r\u00f3wnie\u017c",
      "zobacz tak\u017ce", "czytaj tak\u017ce", "czytaj te\u017c", "polecamy"};
  return opens_with(text, OPENINGS);
}

// A block that says it is an advertisement ("Anzeige", "Werbung", "Sponsored") is one.
constexpr std::uint32_t MAX_AD_LABEL_CHARS = 200;

bool is_ad_label(std::string_view text) {
  static constexpr std::string_view OPENINGS[] = {"anzeige",    "werbung", "advertisement", "sponsored",
                                                  "publicidad", "reklama", "pubblicit",     "publicit"};
  return opens_with(text, OPENINGS, "*");
}

void drop_see_also_labels(const PruneInput& input, Selection& selection) {
  const Document& document = input.document;
  const Scores& scores = input.scores;
  for (std::uint32_t i = selection.root() + 1; i < selection.end(); ++i) {
    if (!is_short_line(document, scores, selection, i, MAX_AD_LABEL_CHARS)) continue;
    const std::string text = block_text(document, scores, i);
    if (is_ad_label(text) || ((!scores.is_running_text(i) || introduces(document, scores, i)) &&
                              scores.total[i].chars <= MAX_LABEL_CHARS && points_elsewhere(text))) {
      selection.drop(i);
    }
  }
}

// Credit and source lines outside figures ("Foto: A. Smith", "Quelle: dpa", "Photo by X on Y"),
// and the page's stamps of itself ("Permalink", "Aktualisiert am"): what the corpus never counts
// as the article's text, wherever the line stands (credits: 3 snippets fewer wrongly kept, none
// fewer found; stamps: 2 fewer kept, none fewer found; lines of at most 60 to 200 characters
// score the same).
constexpr std::uint32_t MAX_CREDIT_CHARS = 100;

bool is_credit(std::string_view text) {
  static constexpr std::string_view OPENINGS[] = {
      // Credits and sources.
      "foto:", "fotos:", "foto \u00a9", "bild:", "bilder:", "quelle:", "quellen:", "bildquelle", "bildnachweis",
      "titelbild", "beitragsbild", "photo:", "photos:", "photo by", "photo credit", "image:", "image credit",
      "credit:", "credits:", "source:", "fuente:", "foto de", "\u017ar\u00f3d\u0142o:", "fot.",
      // The page's own stamps.
      "permalink", "permalien", "aktualisiert am", "aktualisiert:", "zuletzt aktualisiert", "last modified",
      "last updated", "short-url", "kurz-url", "kurzlink"};
  return opens_with(text, OPENINGS, "(*");
}

void drop_credit_lines(const PruneInput& input, Selection& selection) {
  const Document& document = input.document;
  const Scores& scores = input.scores;
  for (std::uint32_t i = selection.root() + 1; i < selection.end(); ++i) {
    if (is_short_line(document, scores, selection, i, MAX_CREDIT_CHARS) && is_credit(block_text(document, scores, i))) {
      selection.drop(i);
    }
  }
}

// Whether a text holds an ASCII digit.
bool has_digits(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Short paragraphs without links or digits right before the first paragraph of running text,
// beside it, open the text (a salutation, a first line of dialogue): the first of them, or NO_NODE.
// A date or a kicker has digits, or a heading between it and the text (4 snippets more found,
// none more kept; any leaf block in place of paragraphs, 1 more found and 3 lost).
std::uint32_t opening_lines(const Document& document, const Scores& scores, const Selection& selection) {
  std::uint32_t first = NO_NODE;
  for (std::uint32_t i = selection.root(); i < selection.end(); ++i) {
    if (selection.is_figure_part(i) || selection.dropped(i)) {
      i = scores.end[i] - 1;
      continue;
    }
    if (document.nodes[i].tag != Tag::Text && is_block(document.nodes[i].tag) && scores.is_running_text(i)) {
      first = i;
      break;
    }
  }
  if (first == NO_NODE || first == selection.root()) return NO_NODE;
  std::uint32_t run = NO_NODE;
  for (std::uint32_t child = document.nodes[document.nodes[first].parent].first_child; child != first;
       child = document.nodes[child].next) {
    const Node& node = document.nodes[child];
    if (scores.total[child].chars == 0 && node.tag == Tag::Text) continue;
    const bool opens = node.tag == Tag::P && scores.total[child].link_chars == 0 && !selection.dropped(child) &&
                       is_leaf_block(document, scores, child) && !has_digits(block_text(document, scores, child));
    if (!opens) {
      run = NO_NODE;
    } else if (run == NO_NODE) {
      run = child;
    }
  }
  return run;
}

// Short blocks before the first block of running text (a kicker, a date line, a notice) are
// left out; headings stay (F 0.885 with the next rule, from 0.875).
void drop_leading_short_blocks(const PruneInput& input, Selection& selection) {
  const Document& document = input.document;
  const Scores& scores = input.scores;
  const std::uint32_t opening = opening_lines(document, scores, selection);
  for (std::uint32_t i = selection.root(); i < selection.end(); ++i) {
    const Node& node = document.nodes[i];
    if (selection.is_figure_part(i)) {
      i = scores.end[i] - 1;
      continue;
    }
    if (selection.dropped(i) || node.tag == Tag::Text || !is_block(node.tag) || scores.flow[i].chars == 0) continue;
    if (scores.is_running_text(i)) break;
    if (is_heading(node.tag)) continue;
    if (opening != NO_NODE && i >= opening && node.parent == document.nodes[opening].parent) continue;
    if (is_leaf_block(document, scores, i)) {
      selection.drop(i);
      continue;
    }
    // Loose text beside blocks (a date in a header that also holds the headline) goes piece by
    // piece (8 snippets fewer wrongly kept, none fewer found).
    for (std::uint32_t child = node.first_child; child != NO_NODE && scores.good_chars[child] == 0;
         child = document.nodes[child].next) {
      const Tag tag = document.nodes[child].tag;
      if ((tag == Tag::Text || !is_block(tag)) && scores.total[child].chars > 0) selection.drop(child);
    }
  }
}

// Whether a link's target is an image file: a link around an image to its larger self.
bool links_to_an_image(std::string_view href) {
  href = href.substr(0, std::min(href.find('?'), href.find('#')));
  for (const std::string_view ending : {".jpg", ".jpeg", ".png", ".gif", ".webp", ".avif"}) {
    if (href.size() >= ending.size() && base::ascii_lowercase(href.substr(href.size() - ending.size())) == ending) {
      return true;
    }
  }
  return false;
}

// Linked images before the first block of running text, with no text of their own, lead to
// other pages (navigation buttons, a slider of other articles), not into the article; an
// image linked to its larger self stays.
void drop_leading_link_images(const PruneInput& input, Selection& selection) {
  const Document& document = input.document;
  const Scores& scores = input.scores;
  for (std::uint32_t i = selection.root(); i < selection.end(); ++i) {
    const Node& node = document.nodes[i];
    if (selection.is_figure_part(i) || selection.dropped(i)) {
      i = scores.end[i] - 1;
      continue;
    }
    if (node.tag != Tag::Text && is_block(node.tag) && scores.is_running_text(i)) break;
    if (!is_link(document, i) || scores.total[i].chars > 0 || links_to_an_image(document.attribute(i, Attr::Href))) {
      continue;
    }
    for (std::uint32_t j = i + 1; j < scores.end[i]; ++j) {
      if (document.nodes[j].tag == Tag::Img) {
        selection.drop(i);
        break;
      }
    }
  }
}

// Likewise after the last block of running text (a byline, a share prompt, "read more"),
// headings included; but a list of plain items (points, steps) ends the text as a paragraph
// would (F 0.929, recall 0.936 from 0.934), and so do short lines without links beside the last
// paragraph, in its own container, that introduce nothing (a sign-off, an address: 2 snippets
// more found, none more kept; with links allowed, 4 more kept, mostly prompts to follow). The
// cells of a table stay too: a table of figures ends a text as a list does (3 more found, none
// more kept).
void drop_trailing_short_blocks(const PruneInput& input, Selection& selection) {
  const Document& document = input.document;
  const Scores& scores = input.scores;
  std::vector<std::uint32_t> trailing;
  std::uint32_t last_paragraph = NO_NODE;
  OwnItemLists lists(document);
  for (std::uint32_t i = selection.end(); i-- > selection.root();) {
    const Node& node = document.nodes[i];
    if (selection.dropped(i) || selection.in_figure(i) || selection.is_figure_part(i)) continue;
    // Loose text of a block of running text (paragraphs written as text and line breaks between
    // headings) ends the text as a paragraph does (1 snippet more found, none more kept).
    if (node.tag == Tag::Text && scores.total[i].chars > 0) {
      const std::uint32_t block = enclosing_block(document, node.parent, selection.root());
      if (scores.is_running_text(block)) {
        last_paragraph = block;
        break;
      }
      continue;
    }
    if (node.tag == Tag::Text || !is_block(node.tag) || scores.flow[i].chars == 0) continue;
    if (scores.is_running_text(i)) {
      last_paragraph = i;
      break;
    }
    if (!is_leaf_block(document, scores, i) || is_plain_item(document, scores, i, lists)) continue;
    if (in_table(document, i, selection.root())) continue;
    trailing.push_back(i);
  }
  for (const std::uint32_t block : trailing) {
    if (last_paragraph != NO_NODE && document.nodes[block].parent == document.nodes[last_paragraph].parent &&
        scores.total[block].link_chars == 0 && !introduces(document, scores, block) &&
        !is_heading(document.nodes[block].tag)) {
      continue;
    }
    selection.drop(block);
  }
}

// Notices at the end of the text: subscription prompts and paywall boxes ("Subscribe now for
// the full story", "Lesen Sie uns im Abo"), newsletter prompts, copyright and licence lines. The
// last blocks, of at most MAX_NOTICE_CHARS each, that speak of these in one of the languages of
// the corpus go (subscribing: 3 snippets fewer wrongly kept, 1 fewer found; newsletters,
// copyright and licences: 9 fewer kept, none fewer found; following, apps, messengers and
// membership: 10 fewer kept, none fewer found; an app at the end of a sentence and prompts to
// comment: 2 fewer kept, none fewer found; but a price alone marked 7 snippets of article text,
// the names of social networks 9, a download 3, an app anywhere 1).
constexpr std::uint32_t MAX_NOTICE_CHARS = 400;

bool is_notice(std::string_view text) {
  static constexpr std::string_view STEMS[] = {
      // Subscribing, in the languages of the corpus.
      "subscri", "abonn", " abo ", " abo,", " abo.", "suscri", "abbonam", "assinatur", "assine", "prenumer", "subskryp",
      "paywall", "bezahlschranke", "newsletter", "posteingang", "inbox",
      // Copyright and licences.
      "\u00A9", "copyright", "all rights reserved", "alle rechte", "todos los derechos", "tous droits", "prawa zastrze",
      "cc-by", "creative commons", "lizenz", "licen",
      // Following, apps, messengers, membership.
      "follow us", "follow the", "folgen sie", "folge uns", "folgt uns", "síguenos", "siguenos", "suivez-nous",
      "seguici", "obserwuj", "for ios and android", "app store", "google play", "our app", "unsere app", "nuestra app",
      "telegram", "whatsapp", "hazte miembro", "werden sie mitglied", "become a member", " app.", " app!",
      // Prompts to comment.
      "kommentieren", "to comment", "para comentar", "pour commenter"};
  const std::string lower = base::ascii_lowercase(text);
  for (const std::string_view stem : STEMS) {
    if (lower.find(stem) != std::string::npos) return true;
  }
  return false;
}

void drop_trailing_notices(const PruneInput& input, Selection& selection) {
  const Document& document = input.document;
  const Scores& scores = input.scores;
  for (std::uint32_t i = selection.end(); i-- > selection.root();) {
    const Node& node = document.nodes[i];
    if (selection.dropped(i) || selection.in_figure(i) || selection.is_figure_part(i) || node.tag == Tag::Text ||
        !is_block(node.tag) || scores.flow[i].chars == 0) {
      continue;
    }
    if (!is_leaf_block(document, scores, i) || scores.total[i].chars > MAX_NOTICE_CHARS) return;
    if (!is_notice(" " + block_text(document, scores, i) + " ")) return;
    selection.drop(i);
  }
}

// The text ends with the container that holds most of its paragraphs when what follows that
// container is at most TRAILING_TEXT_PERCENT of their text: a note, a bio, a prompt or a
// copyright line (F 0.928; shares from 15% to 30% give 0.927 to 0.928). The container holds at
// least CONTAINER_SHARE_PERCENT of the running text, not one paragraph of many (2 snippets more
// found, 1 more kept; at a half, 5 more kept).
constexpr double TRAILING_TEXT_PERCENT = 20;
constexpr double CONTAINER_SHARE_PERCENT = 30;

void end_with_the_paragraphs_container(const PruneInput& input, Selection& selection) {
  const Document& document = input.document;
  const Scores& scores = input.scores;
  const std::uint32_t root = selection.root();
  const std::uint32_t end = selection.end();
  std::vector<std::uint32_t> direct(end - root, 0);  // running text in the node's own block children
  std::uint32_t kept_good = 0;
  for (std::uint32_t i = root + 1; i < end; ++i) {
    if (selection.dropped(i) || selection.in_figure(i) || !scores.is_running_text(i) ||
        document.nodes[i].tag == Tag::Text) {
      continue;
    }
    direct[document.nodes[i].parent - root] += scores.flow[i].chars;
    kept_good += scores.flow[i].chars;
  }
  std::uint32_t container = root;
  for (std::uint32_t i = root + 1; i < end; ++i) {
    if (direct[i - root] > direct[container - root]) container = i;
  }
  if (container == root || !over_percent(direct[container - root], kept_good, CONTAINER_SHARE_PERCENT)) return;
  std::uint32_t after = 0;
  for (std::uint32_t i = scores.end[container]; i < end; ++i) {
    if (!selection.dropped(i) && !selection.in_figure(i) && document.nodes[i].tag == Tag::Text) {
      after += scores.total[i].chars;
    }
  }
  if (over_percent(after, kept_good, TRAILING_TEXT_PERCENT)) return;
  for (std::uint32_t i = scores.end[container]; i < end; i = scores.end[i]) selection.drop(i);
}

// The page's h1 before the text is its headline, which the entry carries apart as its title
// (F 0.929, recall 0.934 from 0.932).
void drop_headline(const PruneInput& input, Selection& selection) {
  const Document& document = input.document;
  const Scores& scores = input.scores;
  for (std::uint32_t i = selection.root(); i < selection.end(); ++i) {
    if (selection.dropped(i) || selection.in_figure(i)) continue;
    if (scores.is_running_text(i)) break;
    if (document.nodes[i].tag == Tag::H1) selection.drop(i);
  }
}

// The text with white space collapsed to single spaces and trimmed (ASCII white space and
// no-break spaces).
std::string collapsed(std::string_view text) {
  std::string out;
  bool space = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool nbsp = text[i] == '\xC2' && i + 1 < text.size() && text[i + 1] == '\xA0';
    if (base::is_html_space(text[i]) || nbsp) {
      space = true;
      i += nbsp;
      continue;
    }
    if (space && !out.empty()) out += ' ';
    space = false;
    out += text[i];
  }
  return out;
}

// Whether a heading says what the title says: the same, or the title adds the site's name before
// or after, set apart by a separator ("Headline | Site", "Site: Headline").
bool says_the_title(std::string_view heading, std::string_view title) {
  if (heading.empty() || title.size() < heading.size()) return false;
  if (heading == title) return true;
  constexpr std::string_view SEPARATORS[] = {"|", "-", ":", "\u2013", "\u2014", "\u00B7", "\u2022", "\u00BB", "/"};
  auto parted = [&](std::string_view rest, bool after) {
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    while (!rest.empty() && rest.back() == ' ') rest.remove_suffix(1);
    for (const std::string_view separator : SEPARATORS) {
      if (after ? rest.starts_with(separator) : rest.ends_with(separator)) return true;
    }
    return false;
  };
  return (title.starts_with(heading) && parted(title.substr(heading.size()), true)) ||
         (title.ends_with(heading) && parted(title.substr(0, title.size() - heading.size()), false));
}

// The block that opens the text, after what was left out, is the entry's title when it says the
// same: a headline in an h2, or after a notice that went (51 pages of the corpus open with
// one; F unchanged, as the corpus does not score headlines alike).
void drop_title_heading(const PruneInput& input, Selection& selection) {
  const Document& document = input.document;
  const Scores& scores = input.scores;
  const std::string title = collapsed(input.title);
  if (title.empty()) return;
  for (std::uint32_t i = selection.root(); i < selection.end(); ++i) {
    const Tag tag = document.nodes[i].tag;
    if (selection.dropped(i) || selection.in_figure(i) || tag == Tag::Text || !is_block(tag) ||
        scores.flow[i].chars == 0) {
      continue;
    }
    if (!is_leaf_block(document, scores, i)) return;
    if (says_the_title(collapsed(block_text(document, scores, i)), title)) selection.drop(i);
    return;
  }
}

// A caption goes with its images: when none of them is kept, it is left out too.
void captions_follow_their_images(const PruneInput& input, Selection& selection) {
  const Document& document = input.document;
  const Scores& scores = input.scores;
  for (const Figure& figure : scores.figures) {
    if (figure.caption == NO_NODE || !selection.is_figure_part(figure.container) || selection.dropped(figure.caption)) {
      continue;
    }
    bool shown = false;
    for (std::uint32_t i = figure.container; i < scores.end[figure.container] && !shown; ++i) {
      shown = document.nodes[i].tag == Tag::Img && !selection.dropped(i) && has_image_source(document, i);
    }
    if (!shown) selection.drop(figure.caption);
  }
}

constexpr std::array RULES{
    PruneRule{"marked-parts", drop_marked_parts},
    PruneRule{"link-lists", drop_link_lists},
    PruneRule{"teasers", drop_teasers},
    PruneRule{"labels", drop_labels},
    PruneRule{"see-also-labels", drop_see_also_labels},
    PruneRule{"credit-lines", drop_credit_lines},
    PruneRule{"leading-short-blocks", drop_leading_short_blocks},
    PruneRule{"leading-link-images", drop_leading_link_images},
    PruneRule{"trailing-short-blocks", drop_trailing_short_blocks},
    PruneRule{"end-with-the-paragraphs-container", end_with_the_paragraphs_container},
    PruneRule{"trailing-notices", drop_trailing_notices},
    PruneRule{"headline", drop_headline},
    PruneRule{"title-heading", drop_title_heading},
    PruneRule{"captions-follow-their-images", captions_follow_their_images},
};

}  // namespace

std::span<const PruneRule> prune_rules() { return RULES; }

}  // namespace stowlet::article
