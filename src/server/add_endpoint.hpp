// POST /add: authorises a form request, fetches the linked page for its metadata and, holding
// the feed file's lock for writing, adds the link to the feed, trims and saves it. Every answer
// is one line of plain text that pages of any origin may read.
#pragma once

#include <string_view>

#include "server/feed_file.hpp"
#include "http/message.hpp"
#include "server/page_fetcher.hpp"

namespace stowlet::server {

// 201 "Added\n" or "Duplicate\n" (a duplicate leaves the feed file untouched); otherwise the
// refusal's status and "Failed: {message}\n": the form intake's refusals, "Invalid URL" (400)
// for a missing url field or one that is not an absolute RFC 3986 URI, "Unable to read feed
// file" or "Error saving feed file" (500). A failed fetch is logged and the link is still added.
[[nodiscard]] http::Response handle_add(http::Request& request, std::string_view private_token,
                                        const PageFetcher& fetch, FeedFile& feed_file);

}  // namespace stowlet::server
