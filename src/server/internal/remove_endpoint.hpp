// POST /remove: takes a link back out of the feed, and out of the archive when there is one (the
// owner took it back: an Undo adds it again). Authorised and read like POST /add (the same form
// intake, answers of the same shape that pages of any origin may read); the store removes the
// entry that links to the URL under the feed's write lock and saves the feed.
#pragma once

#include <string_view>

#include "archive/archive.hpp"
#include "feed/store.hpp"
#include "http/answer.hpp"
#include "http/message.hpp"

namespace stowlet::server {

// The form intake, the token and the URL are checked at once, and a refusal is the answer: the
// intake's refusals, or "Invalid URL" (400) as for /add. An accepted URL is work, since the save
// waits for the disk: 200 "Removed\n" once the entry is out of the saved feed and out of the
// archive (which deletes it first, under the feed's write lock, so that no save between the two
// brings it back), "No entry with this URL" (404: in neither; the feed file untouched), "Unable
// to read feed file", "Error saving feed file" or "Unable to update archive" (500: nothing
// changed). Failures read "Failed: {message}\n". The URL is compared with each link exactly,
// after /add's scheme rule. `store` and `archive` (null without one) must outlive the work.
[[nodiscard]] http::Answer handle_remove(const http::Request& request, std::string_view private_token,
                                         feed::Store& store, archive::Archive* archive);

}  // namespace stowlet::server
