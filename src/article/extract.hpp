// The steps of extract_article after parsing: the main content of a Document, written out, or
// the page's JSON-LD articleBody where the markup holds much less. Apart so that a benchmark
// can feed it a tree from another parser.
#pragma once

#include <optional>
#include <string_view>

#include "article/article.hpp"
#include "article/document.hpp"

namespace stowlet::article {

[[nodiscard]] std::optional<Article> extract_from_document(const Document& document, std::string_view page_url);

}  // namespace stowlet::article
