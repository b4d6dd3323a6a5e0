#include "article/internal/block_scores.hpp"

#include "article/internal/figures.hpp"

namespace stowlet::article {
namespace {

// Running text: a block of at least LONG_BLOCK_CHARS characters with links under
// LONG_BLOCK_LINK_PERCENT of them, or of at least SHORT_BLOCK_CHARS with punctuation and links
// under SHORT_BLOCK_LINK_PERCENT (F 0.905 when short blocks stopped counting). A block of more
// than LINK_BLOCK_PERCENT links counts against its container, by LINK_BLOCK_PENALTY_PERCENT of
// its characters.
constexpr std::uint32_t LONG_BLOCK_CHARS = 100;
constexpr double LONG_BLOCK_LINK_PERCENT = 35;
constexpr std::uint32_t SHORT_BLOCK_CHARS = 30;
constexpr double SHORT_BLOCK_LINK_PERCENT = 20;
constexpr double LINK_BLOCK_PERCENT = 50;
constexpr double LINK_BLOCK_PENALTY_PERCENT = 50;
// Text with links is running text too when at least LINKED_TEXT_OWN_CHARS of it are its own,
// with punctuation, and links are at most LINKED_TEXT_LINK_PERCENT: a paragraph half links reads
// as one; a menu, a tag cloud or a list of titles has little text of its own (2 snippets more
// found and none wrongly kept at 80 and 60%; 50 own characters found 4 more and kept 6 more).
constexpr std::uint32_t LINKED_TEXT_OWN_CHARS = 80;
constexpr double LINKED_TEXT_LINK_PERCENT = 60;

// Teasers with an excerpt (MIN_EXCERPT_CHARS outside links) that stand MIN_REPEATED_TEASERS or
// more side by side count against their container by TEASER_PENALTY_PERCENT of their characters
// (a quarter: 4 snippets more found than at a half, 1 more kept; two cards or three, and
// excerpts of 1 to 50 characters, score the same).
constexpr std::size_t MIN_REPEATED_TEASERS = 2;
constexpr double TEASER_PENALTY_PERCENT = 25;
constexpr std::uint32_t MIN_EXCERPT_CHARS = 20;

// A marked element is content after all when it holds more than MARKED_CONTENT_PERCENT of the
// page's running text: a wrapper whose class names the sidebar beside it, a footer that is all
// the page has (one share for every mark: 60% found 4 snippets more and kept 1 fewer than the
// 50% for kinds and 33% for class words chosen before).
constexpr double MARKED_CONTENT_PERCENT = 60;

// A teaser that is the article's lead holds at most MAX_LEAD_LINKS links, in running text (one:
// 1 snippet more found, none more kept; three, 2 more kept; at most 20% link text in place of
// the running text, 3 more kept and 3 lost).
constexpr std::uint32_t MAX_LEAD_LINKS = 1;

Stats text_stats(std::string_view text) {
  Stats stats;
  const std::size_t size = text.size();
  for (std::size_t i = 0; i < size; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      if (byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r' || byte == '\f') continue;
      ++stats.chars;
      if (byte == ',' || byte == '.' || byte == ';' || byte == '!' || byte == '?' || byte == ':') ++stats.punctuation;
      continue;
    }
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: its character is counted
    const auto next = [&](std::size_t k) { return i + k < size ? static_cast<unsigned char>(text[i + k]) : 0; };
    // No-break spaces, soft hyphens, zero-width spaces and byte order marks are no text either.
    if ((byte == 0xC2 && (next(1) == 0xA0 || next(1) == 0xAD)) ||
        (byte == 0xE2 && next(1) == 0x80 && next(2) == 0x8B) || (byte == 0xEF && next(1) == 0xBB && next(2) == 0xBF)) {
      continue;
    }
    ++stats.chars;
    if ((byte == 0xE0 && next(1) == 0xA5 && next(2) == 0xA4) ||                       // the danda of Indic scripts
        (byte == 0xD8 && next(1) == 0x8C) || (byte == 0xDB && next(1) == 0x94) ||     // Arabic comma and full stop
        (byte == 0xE3 && next(1) == 0x80 && (next(2) == 0x81 || next(2) == 0x82)) ||  // 、。
        (byte == 0xEF && next(1) == 0xBC &&
         (next(2) == 0x8C || next(2) == 0x81 || next(2) == 0x9F || next(2) == 0x9B)) ||  // ，！？；
        (byte == 0xE2 && next(1) == 0x80 && next(2) == 0xA6)) {                          // …
      ++stats.punctuation;
    }
  }
  return stats;
}

// What a block's own text says about it.
double block_weight(Tag tag, const Stats& own, bool linked_text) {
  if (own.chars == 0) return 0;
  const double chars = own.chars;
  const double links = own.link_chars;
  if (is_heading(tag))
    return over_percent(links, chars, LINK_BLOCK_PERCENT) ? -chars * LINK_BLOCK_PENALTY_PERCENT / 100 : 0;
  // Text with many links is running text when enough of it is its own.
  if (linked_text && chars - links >= LINKED_TEXT_OWN_CHARS && own.punctuation >= 1 &&
      !over_percent(links, chars, LINKED_TEXT_LINK_PERCENT)) {
    return chars - links;
  }
  if (over_percent(links, chars, LINK_BLOCK_PERCENT)) return -chars * LINK_BLOCK_PENALTY_PERCENT / 100;
  if ((own.chars >= LONG_BLOCK_CHARS && !at_least_percent(links, chars, LONG_BLOCK_LINK_PERCENT)) ||
      (own.chars >= SHORT_BLOCK_CHARS && own.punctuation >= 1 &&
       !at_least_percent(links, chars, SHORT_BLOCK_LINK_PERCENT))) {
    return chars - links;
  }
  return 0;
}

}  // namespace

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

bool is_link(const Document& document, std::uint32_t node) {
  return document.nodes[node].tag == Tag::A && document.has_attribute(node, Attr::Href);
}

bool is_heading(Tag tag) {
  return tag == Tag::H1 || tag == Tag::H2 || tag == Tag::H3 || tag == Tag::H4 || tag == Tag::H5 || tag == Tag::H6;
}

bool is_linked_heading(const Document& document, const Scores& scores, std::uint32_t node) {
  const Stats& heading = scores.total[node];
  return is_heading(document.nodes[node].tag) && heading.chars > 0 &&
         at_least_percent(heading.link_chars, heading.chars, TEASER_HEADING_LINK_PERCENT);
}

std::uint32_t teaser_around(const Document& document, const Scores& scores, std::uint32_t heading, std::uint32_t stop) {
  std::uint32_t teaser = NO_NODE;
  for (std::uint32_t up = document.nodes[heading].parent, level = 0; up != stop && up != 0 && level < TEASER_LEVELS;
       up = document.nodes[up].parent, ++level) {
    if (scores.total[up].chars > MAX_TEASER_CHARS) break;
    teaser = up;
  }
  return teaser;
}

Stats Scores::clean(std::uint32_t node) const {
  Stats stats;
  for (std::uint32_t i = node; i < end[node];) {
    if (i != node && marked[i]) {
      i = end[i];
      continue;
    }
    // The text is the leaves': text nodes, and elements without children, which hold none.
    if (end[i] == i + 1) stats.add(total[i]);
    ++i;
  }
  return stats;
}

Scores score_blocks(const Document& document, Reading reading, const RuleSwitches& switches) {
  const auto count = static_cast<std::uint32_t>(document.nodes.size());
  Scores scores;
  scores.total.resize(count);
  scores.flow.resize(count);
  scores.own_value.assign(count, 0);
  scores.value.assign(count, 0);
  scores.good_chars.assign(count, 0);
  scores.marks.assign(count, Mark::None);
  scores.marked.assign(count, false);
  scores.end.resize(count);

  for (std::uint32_t i = 1; i < count; ++i) {
    Mark mark = boilerplate_mark(document, i);
    if (reading.class_words == ClassWords::Ignored && mark == Mark::Weak) mark = Mark::None;
    scores.marks[i] = mark;
    scores.marked[i] = mark != Mark::None;
  }

  // Text anywhere inside a link is link text, in blocks within the link too (a teaser card). An
  // anchor without href (<a name>) is no link.
  std::vector<bool> in_link(count, false);
  for (std::uint32_t i = 1; i < count; ++i) {
    in_link[i] = in_link[document.nodes[i].parent] || is_link(document, i);
  }
  // Children come after their parents, so one backward pass sums every subtree.
  auto& total = scores.total;
  auto& flow = scores.flow;
  for (std::uint32_t i = count; i-- > 0;) {
    const Node& node = document.nodes[i];
    scores.end[i] = node.last_child == NO_NODE ? i + 1 : scores.end[node.last_child];
    if (node.tag == Tag::Text) {
      total[i] = flow[i] = text_stats(document.text(node));
      if (in_link[i]) total[i].link_chars = flow[i].link_chars = flow[i].chars;
    } else if (is_link(document, i)) {
      flow[i].link_chars = flow[i].chars;
      total[i].link_chars = total[i].chars;
      flow[i].links = total[i].links = total[i].links + 1;
    }
    if (i == 0) break;
    const std::uint32_t parent = node.parent;
    total[parent].add(total[i]);
    if (!is_block(node.tag) || node.tag == Tag::Text) flow[parent].add(flow[i]);
  }

  // Teasers that come in numbers (related posts, "most read", a ticker of other stories) count
  // against the part of the page that holds them, as link lists do: their excerpts are no
  // running text of this page.
  const bool linked_text = switches.on(RULE_LINKED_TEXT);
  std::vector<bool> in_teaser(count, false);
  if (switches.on(RULE_REPEATED_TEASERS)) {
    std::vector<std::uint32_t> cards;
    for (std::uint32_t i = 1; i < count; ++i) {
      if (!is_linked_heading(document, scores, i)) continue;
      // The card: the nearest element around the heading that holds more than the heading.
      std::uint32_t card = document.nodes[i].parent;
      for (std::uint32_t level = 1; level < TEASER_LEVELS && card != 0 && total[card].chars == total[i].chars;
           ++level) {
        card = document.nodes[card].parent;
      }
      if (card == 0 || total[card].chars > MAX_TEASER_CHARS ||
          total[card].chars - total[card].link_chars < MIN_EXCERPT_CHARS) {
        continue;
      }
      if (cards.empty() || card >= scores.end[cards.back()]) cards.push_back(card);
    }
    for (std::size_t k = 0; k < cards.size();) {
      // The cards side by side under one parent.
      const std::uint32_t parent = document.nodes[cards[k]].parent;
      std::size_t next = k;
      while (next < cards.size() && document.nodes[cards[next]].parent == parent) ++next;
      if (next - k >= MIN_REPEATED_TEASERS) {
        for (std::size_t c = k; c < next; ++c) {
          for (std::uint32_t j = cards[c]; j < scores.end[cards[c]]; ++j) in_teaser[j] = true;
          scores.own_value[cards[c]] = -static_cast<double>(total[cards[c]].chars) * TEASER_PENALTY_PERCENT / 100;
        }
      }
      k = next;
    }
  }
  for (std::uint32_t i = count; i-- > 0;) {
    const Node& node = document.nodes[i];
    if (node.tag != Tag::Text && (is_block(node.tag) || i == 0) && !in_teaser[i]) {
      scores.own_value[i] = block_weight(node.tag, flow[i], linked_text);
      if (scores.own_value[i] > 0) scores.good_chars[i] += flow[i].chars;
    }
    if (i != 0) scores.good_chars[node.parent] += scores.good_chars[i];
  }

  // A marked element that holds most of the page's running text is the page's content after
  // all (a wrapper whose class names the sidebar it sits beside); weakly marked, a good part
  // of it is enough.
  const std::uint32_t all_good = scores.good_chars[0];
  std::vector<bool> heading_below(count, false);
  for (std::uint32_t i = count; i-- > 1;) {
    if (heading_below[i] || is_heading(document.nodes[i].tag)) heading_below[document.nodes[i].parent] = true;
  }
  for (std::uint32_t i = 1; i < count; ++i) {
    if (!scores.marked[i] || all_good == 0) continue;
    if (switches.on(RULE_CONTENT_AFTER_ALL) && over_percent(scores.good_chars[i], all_good, MARKED_CONTENT_PERCENT)) {
      scores.marked[i] = false;
    }
    // A teaser without links is the article's own lead, not a card pointing elsewhere; so is one
    // of running text with a link in it but no heading (a card's title is a heading).
    const bool lead_links = total[i].links == 0 || (total[i].links <= MAX_LEAD_LINKS && scores.good_chars[i] > 0 &&
                                                    !heading_below[i] && !is_heading(document.nodes[i].tag));
    if (switches.on(RULE_TEASER_LEAD) && scores.marks[i] == Mark::Weak && lead_links && names_teaser(document, i)) {
      scores.marked[i] = false;
    }
  }
  if (switches.on(RULE_FIGURES)) find_figures(document, scores);
  // What a page shows browsers without scripts ("please enable JavaScript", a copy of a lazy
  // image) is no article, however much text it holds.
  if (reading.noscript == NoScript::Never && switches.on(RULE_NOSCRIPT)) {
    for (std::uint32_t i = 1; i < count; ++i) {
      if (document.nodes[i].tag == Tag::Noscript) scores.marked[i] = true;
    }
  }
  // The value of a subtree leaves out its marked parts.
  for (std::uint32_t i = count; i-- > 0;) {
    scores.value[i] += scores.own_value[i];
    if (i != 0 && !scores.marked[i]) {
      scores.value[document.nodes[i].parent] += scores.value[i];
    }
  }
  return scores;
}

}  // namespace stowlet::article
