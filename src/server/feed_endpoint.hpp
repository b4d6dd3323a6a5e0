// GET of the feed path: streams the feed file as it lies on disk, with Last-Modified, and
// answers 304 to an If-Modified-Since that is not older than the file's modification second.
#pragma once

#include "server/feed_file.hpp"
#include "server/http/message.hpp"

namespace stowlet::server {

// Takes the feed lock for reading and keeps it in the response, so that the file cannot be
// replaced until the response has been sent. 200 with the open file as body, or 304 with only
// Last-Modified. When the file cannot be opened: the Error record "Unable to open feed file:
// {error}", the lock released, and 500 with the error page.
[[nodiscard]] http::Response handle_feed(const http::Request& request, FeedFile& feed_file);

}  // namespace stowlet::server
