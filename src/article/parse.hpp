// Parsing UTF-8 HTML into a Document with libxml2's HTML parser, which builds the tree the way
// browsers of its generation did (implied and auto-closed elements, recovery from errors).
// Bounded: elements nested deeper than MAX_TREE_DEPTH are not built (their text goes to the
// deepest element kept), and what is kept of scripts is bounded by MAX_JSON_LD_SIZE.
#pragma once

#include <cstddef>
#include <string_view>

#include "article/document.hpp"

namespace stowlet::article {

inline constexpr std::size_t MAX_TREE_DEPTH = 256;
inline constexpr std::size_t MAX_JSON_LD_SIZE = 1024 * 1024;

// `html` must be UTF-8 (decode_page's output). Never fails: any input gives a tree, perhaps
// only the root.
[[nodiscard]] Document parse_document(std::string_view html);

}  // namespace stowlet::article
