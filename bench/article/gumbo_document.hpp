// The same Document built from other parsers' trees instead of the library's own tree builder,
// to compare the parsers under the same extraction: gumbo's HTML5 tree, and libxml2's HTML
// parser, which the library used before (events of its SAX interface).
#pragma once

#include <string_view>

#include "article/internal/document.hpp"

[[nodiscard]] stowlet::article::Document gumbo_document(std::string_view html);
[[nodiscard]] stowlet::article::Document libxml2_document(std::string_view html);
