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

}  // namespace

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
