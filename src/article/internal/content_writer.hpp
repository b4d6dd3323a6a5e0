// Writing the main content out in the clean subset, and as plain text, in one walk. Elements
// outside the subset are unwrapped (their text stays) or, for what never belongs in a
// readable copy, were never built; attributes outside it are dropped; URLs are made absolute
// and kept only for safe schemes. The HTML is at most MAX_CONTENT_SIZE bytes: a longer
// content is cut after its last whole block and ends in a link to the page.
#pragma once

#include <cstddef>
#include <string_view>

#include "article/article.hpp"
#include "article/internal/document.hpp"
#include "article/internal/main_content.hpp"
#include "article/internal/page_url.hpp"

namespace stowlet::article {

// The text of the link that ends a cut content.
inline constexpr std::string_view CONTINUED_TEXT = "Continue reading on the page";

// The elements and attributes the HTML may hold: the clean subset.
[[nodiscard]] bool is_allowed_element(std::string_view name);
[[nodiscard]] bool is_allowed_attribute(std::string_view element, std::string_view attribute);

// `size_limit` is MAX_CONTENT_SIZE but for tests.
[[nodiscard]] Article write_content(const Document& document, const MainContent& content, const UrlResolver& urls,
                                    std::size_t size_limit = MAX_CONTENT_SIZE);

// A content made of plain paragraphs (a JSON-LD articleBody): one paragraph per line of text.
[[nodiscard]] Article write_paragraphs(std::string_view text, const UrlResolver& urls,
                                       std::size_t size_limit = MAX_CONTENT_SIZE);

}  // namespace stowlet::article
