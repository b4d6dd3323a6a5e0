// The built-in pages and the logo, embedded into the binary at build time from the files in
// src/server/assets. All are UTF-8.
#pragma once

#include <string_view>

namespace stowlet::server::assets {

// The index page, with the placeholders {{logo}} and {{feed}}, each once.
extern const std::string_view INDEX_HTML;
// The logo, an inline SVG 100 by 100 with viewBox "0 0 48 48".
extern const std::string_view LOGO_SVG;
extern const std::string_view NOT_FOUND_HTML;
extern const std::string_view ERROR_HTML;

}  // namespace stowlet::server::assets
