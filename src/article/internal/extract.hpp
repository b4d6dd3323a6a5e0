// The steps of extract_article after parsing: the main content of a Document, written out, or
// the page's JSON-LD articleBody where the markup holds much less. Apart so that a benchmark
// can feed it a tree from another parser.
#pragma once

#include <optional>
#include <string_view>

#include "article/article.hpp"
#include "article/internal/document.hpp"
#include "article/internal/rules.hpp"

namespace stowlet::article {

// `switches` leaves rules of the main-content pass out, for measuring them.
// `source.content_type` is not read: the document is decoded already.
[[nodiscard]] std::optional<Article> extract_from_document(const Document& document, const Source& source,
                                                           const RuleSwitches& switches = {});

}  // namespace stowlet::article
