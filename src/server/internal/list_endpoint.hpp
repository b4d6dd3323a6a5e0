// POST /list: the newest entries of the feed, for the owner's page to show, find and take back.
// Authorised and read like POST /info (the same form intake, token check, JSON refusals that
// pages of any origin may read); the feed store reads the file, so an accepted request is work.
#pragma once

#include <cstddef>
#include <string_view>

#include "feed/store.hpp"
#include "http/answer.hpp"
#include "http/message.hpp"

namespace stowlet::server {

// Entries listed when the form has no "limit" field.
inline constexpr std::size_t DEFAULT_LIST_LIMIT = 50;

// The form intake, the token and the optional "limit" field (its last occurrence: one or more
// ASCII digits, at least 1; a number past the feed's size lists the whole feed) are checked at
// once, and a refusal is the answer: the intake's refusals or "Invalid limit" (400), as
// {"status":"error","message":MESSAGE}. An accepted request is work: 200 with
// {"entries":[{"title":TEXT,"url":TEXT,"updated":RFC3339}...]}, newest first, or "Unable to
// read feed file" (500, logged). Always application/json with "Access-Control-Allow-Origin: *".
// `store` must outlive the work.
[[nodiscard]] http::Answer handle_list(const http::Request& request, std::string_view private_token,
                                       feed::Store& store);

}  // namespace stowlet::server
