// GET of the feed path: streams the feed file as it lies on disk, with Last-Modified, and
// answers 304 to an If-Modified-Since that is not older than the file's modification second.
#pragma once

#include "feed/store.hpp"
#include "http/message.hpp"

namespace stowlet::server {

// Opens the file through the store, which never waits for a save in progress; the response
// keeps the open file, which a save (by rename) leaves untouched. 200 with the open file as
// body, or 304 with only Last-Modified, which is never later than now. When the file cannot be
// opened: the Error record "Unable to open feed file: {error}" and 500 with the error page.
[[nodiscard]] http::Response handle_feed(const http::Request& request, const feed::Store& store);

}  // namespace stowlet::server
