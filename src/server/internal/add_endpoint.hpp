// POST /add: authorises a form request, fetches the linked page for its metadata and adds the
// link to the feed through the store, which trims and saves it. Every answer is one line of
// plain text that pages of any origin may read.
#pragma once

#include <stop_token>
#include <string_view>

#include "feed/store.hpp"
#include "http/answer.hpp"
#include "http/message.hpp"
#include "server/page_fetcher.hpp"

namespace stowlet::server {

// The form intake, the token and the URL are checked at once, and a refusal is the answer:
// the intake's refusals, or "Invalid URL" (400) for a missing url field or one that is not an
// absolute RFC 3986 URI. An accepted link is work, which may take the fetch deadline and a
// readable copy's time limit and waits for the disk: it answers 201 "Added\n" or
// "Duplicate\n" (a duplicate leaves the feed file untouched), or "Unable to read feed file" or
// "Error saving feed file" (500). A failed fetch is logged and the link is still added.
// Failures read "Failed: {message}\n". `fetch` and `store` must outlive the work; `stop` goes
// to the fetch. An offered title replaces a shorter or missing one, and one read by guessing
// the page's encoding.
[[nodiscard]] http::Answer handle_add(const http::Request& request, std::string_view private_token,
                                      const PageFetcher& fetch, std::stop_token stop, feed::Store& store);

}  // namespace stowlet::server
