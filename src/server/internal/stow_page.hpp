// The owner's page at GET "/stow": it sets up a device (the private token kept in the browser's
// storage on this origin), lists the newest entries to find, remove and add, and shows the QR
// code that sets up a phone. It is also the window the bookmarklet opens and the page of the
// installed web app. A page's Content-Security-Policy does not govern a new top-level window, so
// this page, on the service's own origin, can post the form where a form or a fetch run inside
// the page is refused. Its script reads the link, the title and the private token from the
// address fragment, which browsers never send, so the token reaches the service only in POST
// bodies. As the app's share target it takes the link and title from the query instead
// ("/stow?title=...&text=...&url=...") and the token from the browser's storage on this origin.
#pragma once

#include <string_view>

#include "http/message.hpp"

namespace stowlet::server {

// The page's target; a share adds a query to it.
inline constexpr std::string_view STOW_TARGET = "/stow";

// 200 with the self-contained page: its own Content-Security-Policy allows nothing but its
// inline style and script (by their hashes), the QR code library, its manifest and icons, all
// from its own origin, and connections to its own origin; it is never cached and sends no
// referrer. A shared link may be added with the remembered token at once only when the browser
// itself started the visit or this origin did (Sec-Fetch-Site "none" or "same-origin"); any
// other page asks first, so that another site cannot add links by sending the browser here.
// Cannot fail.
[[nodiscard]] http::Response handle_stow(const http::Request& request);

}  // namespace stowlet::server
