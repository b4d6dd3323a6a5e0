// Parsing UTF-8 HTML into a Document with libxml2's HTML parser, which builds the tree the way
// browsers of its generation did (implied and auto-closed elements, recovery from errors).
// Bounded as DocumentBuilder is.
#pragma once

#include <cstddef>
#include <string_view>

#include "article/document.hpp"
#include "article/document_builder.hpp"

namespace stowlet::article {

// `html` must be UTF-8 (decode_page's output). Never fails: any input gives a tree, perhaps
// only the root.
[[nodiscard]] Document parse_document(std::string_view html);

}  // namespace stowlet::article
