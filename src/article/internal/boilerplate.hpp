// What a page says about its own parts: the marks of boilerplate (navigation, share bars,
// related links, cookie notices, comments) by element, role, class or id, and the marks of its
// article (article and main elements, articleBody, class names of an article's body). The
// scoring reads them; no mark knows a particular site.
#pragma once

#include <cstdint>
#include <string_view>

#include "article/internal/document.hpp"

namespace stowlet::article {

// How surely an element is not the article. Weak: a class or id word, which a wrapper of the
// article may carry too ("has-sidebar", "Section--Ads"), and which strong evidence of text
// outweighs (live commentary in "match-comment" blocks). Strong: the element's kind, its role,
// or that it is hidden.
enum class Mark : std::uint8_t { None, Weak, Strong };

[[nodiscard]] Mark boilerplate_mark(const Document& document, std::uint32_t node);

// Whether the class or id names a caption ("wp-caption", "image-caption", "figcaption").
[[nodiscard]] bool names_caption(const Document& document, std::uint32_t node);

// Whether the class or id holds the word "teaser" or "teasers", and no other word of a part that
// is not the article ("newsletter_teaser": 1 snippet fewer wrongly kept, none fewer found).
[[nodiscard]] bool names_teaser(const Document& document, std::uint32_t node);

// The page's own element for its article: article, main, or itemprop articleBody.
[[nodiscard]] bool is_article_element(const Document& document, std::uint32_t node);
// The same, or a class or id that names an article's body ("entry-content", "articleBody").
[[nodiscard]] bool is_article_markup(const Document& document, std::uint32_t node);

}  // namespace stowlet::article
