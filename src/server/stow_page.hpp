// The window the bookmarklet opens, at GET "/stow". A page's Content-Security-Policy does not
// govern a new top-level window, so this page, on the service's own origin, can post the form
// where a form or a fetch run inside the page is refused. Its script reads the link, the title
// and the private token from the address fragment, which browsers never send, so the token
// reaches the service only in the body of POST "/add".
#pragma once

#include "http/message.hpp"

namespace stowlet::server {

// 200 with the self-contained page: its own Content-Security-Policy allows nothing but its
// inline style and script (by their hashes) and connections to its own origin; it is never
// cached and sends no referrer. Cannot fail.
[[nodiscard]] http::Response handle_stow();

}  // namespace stowlet::server
