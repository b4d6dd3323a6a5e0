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

inline constexpr std::string_view RULE_ARTICLE_ELEMENT = "article-element-elsewhere";
inline constexpr std::string_view RULE_ARTICLE_MARKUP = "article-markup-inside";
inline constexpr std::string_view RULE_GROW_TO_PARENT = "grow-to-parent";

}  // namespace stowlet::article
