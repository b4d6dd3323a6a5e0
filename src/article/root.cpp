#include "article/internal/root.hpp"

#include <vector>

namespace stowlet::article {
namespace {

// The page's article element elsewhere becomes the root when its running text is at least this
// share of the root's value, and at least ARTICLE_ELEMENT_MIN_CHARS: a short article loses to a
// longer form, notice or list of comments beside it (shares of 20% to 50% score the same).
constexpr double ARTICLE_ELEMENT_PERCENT = 100.0 / 3;
constexpr std::uint32_t ARTICLE_ELEMENT_MIN_CHARS = 80;

// Article markup inside the root becomes the root when it holds at least this share of the
// root's running text: the tighter bound.
constexpr double ARTICLE_MARKUP_PERCENT = 90;

// The root grows to its parent, up to GROW_LEVELS times, when what the parent adds is at most
// GROW_TEXT_PERCENT of the root's text with at most GROW_LINK_PERCENT of it link text: the
// ingredients beside a recipe's steps, a lead beside the body (one to three levels, 10% to 20%
// links and 75% to 100% added text score about the same).
constexpr std::uint32_t GROW_LEVELS = 2;
constexpr double GROW_TEXT_PERCENT = 100;
constexpr double GROW_LINK_PERCENT = 15;

// A lead before the root: the nearest element with text before the root, or before one of its
// LEAD_LEVELS nearest ancestors below the body, that holds a block of at least LEAD_BLOCK_CHARS
// characters without links after a heading, and is at most LEAD_TEXT_PERCENT of the root's text
// with at most LEAD_LINK_PERCENT link text: an intro in its own paragraph or header beside the
// body (9 snippets more found, none more kept; without the heading, 12 more found but notices
// and sidebars before the text kept; one level, 4 more found; 15% links, 1 fewer found).
constexpr std::uint32_t LEAD_LEVELS = 4;
constexpr std::uint32_t LEAD_BLOCK_CHARS = 80;
constexpr double LEAD_TEXT_PERCENT = 100;
constexpr double LEAD_LINK_PERCENT = 30;

// The first block of the node, outside marked parts, with at least LEAD_BLOCK_CHARS characters
// and no links; NO_NODE when there is none.
std::uint32_t lead_block(const Document& document, const Scores& scores, std::uint32_t node) {
  for (std::uint32_t i = node; i < scores.end[node]; ++i) {
    if (scores.marked[i]) {
      i = scores.end[i] - 1;
      continue;
    }
    const Tag tag = document.nodes[i].tag;
    if (tag != Tag::Text && is_block(tag) && scores.flow[i].chars >= LEAD_BLOCK_CHARS &&
        scores.flow[i].link_chars == 0) {
      return i;
    }
  }
  return NO_NODE;
}

// Whether a heading stands in [from, to), outside marked parts.
bool heading_between(const Document& document, const Scores& scores, std::uint32_t from, std::uint32_t to) {
  for (std::uint32_t i = from; i < to; ++i) {
    if (scores.marked[i]) {
      i = scores.end[i] - 1;
      continue;
    }
    if (is_heading(document.nodes[i].tag)) return true;
  }
  return false;
}

}  // namespace

std::optional<Lead> lead_before(const Document& document, const Scores& scores, std::uint32_t root) {
  const Stats body = scores.clean(root);
  std::uint32_t current = root;
  for (std::uint32_t level = 0; level < LEAD_LEVELS; ++level) {
    const std::uint32_t parent = document.nodes[current].parent;
    if (parent == NO_NODE || parent == 0 || scores.marked[parent] || document.nodes[parent].tag == Tag::Body) {
      return std::nullopt;
    }
    std::uint32_t nearest = NO_NODE;
    for (std::uint32_t child = document.nodes[parent].first_child; child != current;
         child = document.nodes[child].next) {
      if (!scores.marked[child] && scores.total[child].chars > 0) nearest = child;
    }
    if (nearest != NO_NODE) {
      const Stats lead = scores.clean(nearest);
      const std::uint32_t block = lead_block(document, scores, nearest);
      if (over_percent(lead.chars, body.chars, LEAD_TEXT_PERCENT) ||
          over_percent(lead.link_chars, lead.chars, LEAD_LINK_PERCENT) || block == NO_NODE ||
          !heading_between(document, scores, parent, block)) {
        return std::nullopt;
      }
      return Lead{parent, nearest, current};
    }
    current = parent;
  }
  return std::nullopt;
}

std::optional<std::uint32_t> choose_root(const Document& document, const Scores& scores, const RuleSwitches& switches) {
  const auto count = static_cast<std::uint32_t>(document.nodes.size());
  // The element whose subtree has the most value, outside marked parts.
  std::vector<bool> excluded(count, false);
  std::uint32_t best = NO_NODE;
  double best_value = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    const Node& node = document.nodes[i];
    if (i != 0) excluded[i] = excluded[node.parent] || scores.marked[i];
    if (node.tag == Tag::Text || excluded[i]) continue;
    if (scores.value[i] > best_value) {
      best_value = scores.value[i];
      best = i;
    }
  }
  if (best == NO_NODE) return std::nullopt;
  const auto& good = scores.good_chars;

  if (switches.on(RULE_ARTICLE_ELEMENT)) {
    std::uint32_t article = NO_NODE;
    for (std::uint32_t i = 1; i < count; ++i) {
      if (excluded[i] || !is_article_element(document, i)) continue;
      if (article == NO_NODE || good[i] > good[article]) article = i;
    }
    if (article != NO_NODE && good[article] >= ARTICLE_ELEMENT_MIN_CHARS &&
        at_least_percent(good[article], scores.value[best], ARTICLE_ELEMENT_PERCENT)) {
      best = article;
    }
  }

  if (switches.on(RULE_ARTICLE_MARKUP)) {
    std::uint32_t marked_up = NO_NODE;
    for (std::uint32_t i = best + 1; i < scores.end[best]; ++i) {
      if (excluded[i] || !is_article_markup(document, i)) continue;
      if (marked_up == NO_NODE || good[i] > good[marked_up]) marked_up = i;
    }
    if (marked_up != NO_NODE && at_least_percent(good[marked_up], good[best], ARTICLE_MARKUP_PERCENT)) {
      best = marked_up;
    }
  }

  for (std::uint32_t level = 0; switches.on(RULE_GROW_TO_PARENT) && level < GROW_LEVELS && best != 0; ++level) {
    const std::uint32_t up = document.nodes[best].parent;
    if (up == 0 || excluded[up]) break;
    const Stats inner = scores.clean(best);
    const Stats outer = scores.clean(up);
    const double extra = outer.chars - inner.chars;
    const double extra_links = outer.link_chars - inner.link_chars;
    if (over_percent(extra, inner.chars, GROW_TEXT_PERCENT) || over_percent(extra_links, extra, GROW_LINK_PERCENT)) {
      break;
    }
    best = up;
  }
  return best;
}

}  // namespace stowlet::article
