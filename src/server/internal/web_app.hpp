// The installable web app around the /stow page: the manifest that /stow links, the icons the
// manifest names, and the QR code library the page loads. Fixed files served at exact targets;
// the manifest's addresses are relative to its own, so the app also works behind a proxy that
// serves stowlet under a path prefix.
#pragma once

#include <string_view>

#include "http/message.hpp"

namespace stowlet::server {

inline constexpr std::string_view WEB_APP_MANIFEST_TARGET = "/manifest.webmanifest";
inline constexpr std::string_view ICON_192_TARGET = "/icon-192.png";
inline constexpr std::string_view ICON_512_TARGET = "/icon-512.png";
inline constexpr std::string_view QRCODE_SCRIPT_TARGET = "/qrcode.js";

// 200 with the manifest, as application/manifest+json: name stowlet, start and share target
// /stow. Cannot fail.
[[nodiscard]] http::Response handle_web_app_manifest();

// 200 with the icon of 192 or 512 pixels square, as image/png. Cannot fail.
[[nodiscard]] http::Response handle_icon_192();
[[nodiscard]] http::Response handle_icon_512();

// 200 with the QR code library that /stow loads to draw the code that sets up a phone, as
// text/javascript. Cannot fail.
[[nodiscard]] http::Response handle_qrcode_script();

}  // namespace stowlet::server
