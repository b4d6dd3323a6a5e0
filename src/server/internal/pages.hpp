// The fixed HTML pages: the index page at GET "/", which shows the logo and where the feed is
// without revealing the feed token, the not-found page for every unmatched request, and the
// error page of a feed that cannot be served.
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include "http/message.hpp"

namespace stowlet::server {

// 200 with the index page. The feed address shown is "http://" + the request's first Host
// header as received (or `bound`, when there is none) + "/feed/STOWLET_FEED_TOKEN",
// HTML-escaped; "https://" instead when the first X-Forwarded-Proto header is exactly "https",
// as a TLS-terminating proxy in front sends it. Cannot fail.
[[nodiscard]] http::Response handle_index(const http::Request& request, const boost::asio::ip::tcp::endpoint& bound);

// 404 with the not-found page.
[[nodiscard]] http::Response handle_not_found();

// 500 with the error page.
[[nodiscard]] http::Response error_page();

}  // namespace stowlet::server
