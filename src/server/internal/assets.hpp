// The built-in pages, the logo, the bookmarklet window's script and style, and the web app's
// manifest and icons, embedded into the binary at build time from the files in
// src/server/assets. All but the icons are UTF-8.
#pragma once

#include <string_view>

namespace stowlet::server::assets {

// The index page, with the placeholders {{logo}} and {{feed}}, each once.
extern const std::string_view INDEX_HTML;
// The logo, an inline SVG 100 by 100 with viewBox "0 0 48 48".
extern const std::string_view LOGO_SVG;
extern const std::string_view NOT_FOUND_HTML;
extern const std::string_view ERROR_HTML;

// The bookmarklet window, with the placeholders {{style}} and {{script}}, each once and alone
// between its tags, for the inline style and script below, {{reader_style}} for the style its
// reading view puts in its frame (kept in a template element, so without "<" or "&"), and
// {{qrcode_integrity}}. Each style and script comes with the Content-Security-Policy source that
// allows exactly its text ('sha256-' and the base64 digest, quotes included), so the element
// must hold nothing else, not even white space.
extern const std::string_view STOW_HTML;
extern const std::string_view STOW_CSS;
extern const std::string_view STOW_CSS_CSP_HASH;
extern const std::string_view STOW_JS;
extern const std::string_view STOW_JS_CSP_HASH;
extern const std::string_view READER_CSS;
extern const std::string_view READER_CSS_CSP_HASH;
// The QR code library the window loads from this origin (qrcode-generator, MIT licence), with
// its digest in the same form, whose quoted part is the script's Subresource Integrity value.
extern const std::string_view QRCODE_JS;
extern const std::string_view QRCODE_JS_CSP_HASH;

// The web app manifest (JSON), whose addresses are relative to its own, and the icons it names,
// PNG images of 192 and 512 pixels square made from the logo by tools/gen_app_icons.py.
extern const std::string_view WEB_APP_MANIFEST;
extern const std::string_view ICON_192_PNG;
extern const std::string_view ICON_512_PNG;

}  // namespace stowlet::server::assets
