#include "article/internal/main_content.hpp"

#include "article/internal/block_scores.hpp"
#include "article/internal/prune_rules.hpp"
#include "article/internal/root.hpp"
#include "article/internal/selection.hpp"

namespace stowlet::article {
namespace {

// When class words leave no content, the text alone decides: class words may mark every part
// of a page, its article too ("Section--Ads" on each section of a test report) (F 0.918 from
// 0.917).
constexpr std::string_view RULE_TEXT_ALONE = "text-alone-when-class-words-leave-nothing";
// When even that finds none, the text for browsers without scripts is read: a page whose
// scripts write the article may hold it there alone (two pages of the corpus, F +0.0009).
constexpr std::string_view RULE_NOSCRIPT_ALONE = "noscript-when-nothing-else";

std::optional<MainContent> find_with(const Document& document, std::string_view title, Reading reading,
                                     const RuleSwitches& switches) {
  const Scores scores = score_blocks(document, reading, switches);
  const auto root = choose_root(document, scores, switches);
  if (!root) return std::nullopt;
  std::optional<Lead> lead;
  if (switches.on(RULE_LEAD_BEFORE)) lead = lead_before(document, scores, *root);
  Selection selection(scores, lead ? lead->parent : *root);
  if (lead) {
    for (std::uint32_t child = document.nodes[lead->parent].first_child; child != NO_NODE;
         child = document.nodes[child].next) {
      if (child < lead->first || child > lead->last) selection.drop(child);
    }
  }
  for (const PruneRule& rule : prune_rules()) {
    if (switches.on(rule.name)) rule.apply({document, scores, title}, selection);
  }
  if (selection.text_size() < MIN_CONTENT_CHARS) return std::nullopt;
  return std::move(selection).take();
}

}  // namespace

std::optional<MainContent> find_main_content(const Document& document, std::string_view title,
                                             const RuleSwitches& switches) {
  if (auto content = find_with(document, title, {ClassWords::Read, NoScript::Never}, switches)) return content;
  if (switches.on(RULE_TEXT_ALONE)) {
    if (auto content = find_with(document, title, {ClassWords::Ignored, NoScript::Never}, switches)) return content;
  }
  if (!switches.on(RULE_NOSCRIPT_ALONE)) return std::nullopt;
  const ClassWords class_words = switches.on(RULE_TEXT_ALONE) ? ClassWords::Ignored : ClassWords::Read;
  return find_with(document, title, {class_words, NoScript::Read}, switches);
}

std::vector<std::string_view> rule_names() {
  std::vector<std::string_view> names{RULE_LINKED_TEXT,    RULE_REPEATED_TEASERS, RULE_CONTENT_AFTER_ALL,
                                      RULE_TEASER_LEAD,    RULE_FIGURES,          RULE_NOSCRIPT,
                                      RULE_TEXT_ALONE,     RULE_NOSCRIPT_ALONE,   RULE_ARTICLE_ELEMENT,
                                      RULE_ARTICLE_MARKUP, RULE_GROW_TO_PARENT,   RULE_LEAD_BEFORE};
  for (const PruneRule& rule : prune_rules()) names.push_back(rule.name);
  return names;
}

}  // namespace stowlet::article
