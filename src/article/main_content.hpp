// Finding a page's main content in its Document by general rules: the text, link density and
// punctuation of each block, what the page marks as boilerplate (navigation, share bars,
// related links, cookie notices, comments) by element, role, class or id, and the page's own
// article markup. No rule knows a particular site.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "article/document.hpp"

namespace stowlet::article {

struct MainContent {
  // The element whose subtree holds the content.
  std::uint32_t root = 0;
  // Per node: left out of the content with its subtree.
  std::vector<bool> dropped;
  // Characters of text in the content, dropped parts excluded.
  std::size_t text_size = 0;
};

// Empty when no part of the page reads as text (fewer than MIN_CONTENT_CHARS characters of
// running text).
[[nodiscard]] std::optional<MainContent> find_main_content(const Document& document);

}  // namespace stowlet::article
