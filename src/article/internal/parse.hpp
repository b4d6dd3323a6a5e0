// Parsing UTF-8 HTML into a Document as browsers parse it: the html library's WHATWG
// tokenizer under the tree construction of tree_builder.hpp. Bounded as TreeBuilder and
// DocumentBuilder are.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "article/internal/budget.hpp"
#include "article/internal/document.hpp"

namespace stowlet::article {

// The parse takes its input in slices of this size and looks at its budget between them.
inline constexpr std::size_t PARSE_SLICE_SIZE = 64 * 1024;

// `html` must be UTF-8 (html::decode_page's output). Never fails: any input gives a tree,
// perhaps only the root.
[[nodiscard]] Document parse_document(std::string_view html);

// The same, or empty once the budget is exceeded.
[[nodiscard]] std::optional<Document> parse_document(std::string_view html, const Budget& budget);

}  // namespace stowlet::article
