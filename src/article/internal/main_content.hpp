// Finding a page's main content in its Document by general rules: the text, link density and
// punctuation of each block, what the page marks as boilerplate (navigation, share bars,
// related links, cookie notices, comments) by element, role, class or id, and the page's own
// article markup. No rule knows a particular site.
//
// Three stages: scoring every block (block_scores.hpp), choosing the root (root.hpp), and the
// ordered prune rules (prune_rules.hpp), which leave parts of the root out.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "article/internal/document.hpp"
#include "article/internal/rules.hpp"

namespace stowlet::article {

struct MainContent {
  // The element whose subtree holds the content.
  std::uint32_t root = 0;
  // Per node: left out of the content with its subtree.
  std::vector<bool> dropped;
  // Characters of text in the content (white space not counted), dropped parts and captions
  // excluded.
  std::size_t text_size = 0;
  // The elements written as figure, and as figcaption, in document order. A caption is written
  // in the HTML alone: the text form holds no images either.
  std::vector<std::uint32_t> figures;
  std::vector<std::uint32_t> captions;
  // Captions that stand after their figure's element in the page, written inside the figure:
  // (figure, caption), in document order.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> captions_beside;
};

// Less running text than this is no article.
inline constexpr std::size_t MIN_CONTENT_CHARS = 80;

// Empty when no part of the page reads as text (fewer than MIN_CONTENT_CHARS characters of
// running text). `title` is the entry's title, perhaps empty. `switches` leaves rules out, for
// measuring them; extraction uses none.
[[nodiscard]] std::optional<MainContent> find_main_content(const Document& document, std::string_view title = {},
                                                           const RuleSwitches& switches = {});

// The names of every rule that can be switched off, in the order they run.
[[nodiscard]] std::vector<std::string_view> rule_names();

}  // namespace stowlet::article
