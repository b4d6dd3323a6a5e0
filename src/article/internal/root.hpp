// Choosing the root of the main content: the element whose subtree has the most running text
// outside marked parts, then moved by the page's own article markup and grown over plain text
// beside it. Each step after the first is a named rule.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "article/internal/document.hpp"
#include "article/internal/block_scores.hpp"
#include "article/internal/rules.hpp"

namespace stowlet::article {

// Empty when no element outside marked parts holds running text.
[[nodiscard]] std::optional<std::uint32_t> choose_root(const Document& document, const Scores& scores,
                                                       const RuleSwitches& switches);

// A lead that stands before the root, outside it (an intro beside the body, in a header with the
// headline): the root grows to `parent`, of whose children only those from `first` to `last` stay.
struct Lead {
  std::uint32_t parent;
  std::uint32_t first;
  std::uint32_t last;
};
// Empty when no lead stands before the root.
[[nodiscard]] std::optional<Lead> lead_before(const Document& document, const Scores& scores, std::uint32_t root);

inline constexpr std::string_view RULE_ARTICLE_ELEMENT = "article-element-elsewhere";
inline constexpr std::string_view RULE_ARTICLE_MARKUP = "article-markup-inside";
inline constexpr std::string_view RULE_GROW_TO_PARENT = "grow-to-parent";
inline constexpr std::string_view RULE_LEAD_BEFORE = "lead-before-the-root";

}  // namespace stowlet::article
