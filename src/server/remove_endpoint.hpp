// POST /remove: takes a link back out of the feed. Authorised and read like POST /add (the same
// form intake, answers of the same shape that pages of any origin may read); holding the feed
// file's lock for writing, it removes the entry that links to the URL and saves the feed.
#pragma once

#include <string_view>

#include "http/message.hpp"
#include "server/feed_file.hpp"

namespace stowlet::server {

// 200 "Removed\n" once the entry is out of the saved feed; otherwise the refusal's status and
// "Failed: {message}\n": the form intake's refusals, "Invalid URL" (400) as for /add, "No entry
// with this URL" (404, the feed file untouched), "Unable to read feed file" or "Error saving
// feed file" (500). The URL is compared with each link exactly, after /add's scheme rule.
[[nodiscard]] http::Response handle_remove(http::Request& request, std::string_view private_token,
                                           FeedFile& feed_file);

}  // namespace stowlet::server
