// The same Document built from gumbo's HTML5 tree instead of libxml2's parser, to compare the
// two parsers under the same extraction.
#pragma once

#include <string_view>

#include "article/document.hpp"

[[nodiscard]] stowlet::article::Document gumbo_document(std::string_view html);
