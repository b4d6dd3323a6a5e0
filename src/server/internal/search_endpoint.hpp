// POST /search and POST /entry: the archive, searched by the owner's words and read one entry at
// a time, for the owner's page. Authorised and read like POST /list (the same form intake,
// token check and JSON refusals that pages of any origin may read); the archive reads its
// database, so an accepted request is work. Without an archive (null) both answer 404
// {"status":"error","message":"No archive"} once the token has passed.
#pragma once

#include <cstddef>
#include <string_view>

#include "archive/archive.hpp"
#include "http/answer.hpp"
#include "http/message.hpp"

namespace stowlet::server {

inline constexpr std::size_t DEFAULT_SEARCH_LIMIT = 20;
inline constexpr std::size_t MAX_SEARCH_LIMIT = 100;

// Fields "q" (absent or empty: the newest entries), "limit" (one or more ASCII digits, at least
// 1; above MAX_SEARCH_LIMIT taken as that) and "offset" (ASCII digits). 200 with
// {"total":N,"entries":[{"id","title","url","host","added","in_feed","snippet"}...]}, best
// first; "Invalid limit" or "Invalid offset" (400); "Unable to read archive" (500, logged).
[[nodiscard]] http::Answer handle_search(const http::Request& request, std::string_view private_token,
                                         archive::Archive* archive);

// Field "id". 200 with {"id","title","url","host","added","in_feed","description","author",
// "content_html"} (content_html null without a copy); "Missing id" (400); "No entry" (404);
// "Unable to read archive" (500, logged).
[[nodiscard]] http::Answer handle_entry(const http::Request& request, std::string_view private_token,
                                        archive::Archive* archive);

}  // namespace stowlet::server
