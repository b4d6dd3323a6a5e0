// The prune rules of the main-content pass, in the order they run: each leaves out parts of
// the chosen root (boilerplate inside it, link lists, teasers, labels, the short blocks around
// the text, the headline). A rule reads the scores and what earlier rules left out, and drops
// through the Selection; its thresholds stand beside it in prune_rules.cpp.
#pragma once

#include <span>
#include <string_view>

#include "article/internal/document.hpp"
#include "article/internal/block_scores.hpp"
#include "article/internal/selection.hpp"

namespace stowlet::article {

// What a rule reads.
struct PruneInput {
  const Document& document;
  const Scores& scores;
  std::string_view title;  // the entry's title, perhaps empty
};

struct PruneRule {
  std::string_view name;
  void (*apply)(const PruneInput& input, Selection& selection);
};

[[nodiscard]] std::span<const PruneRule> prune_rules();

}  // namespace stowlet::article
