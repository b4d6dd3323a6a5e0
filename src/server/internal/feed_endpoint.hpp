// GET of the feed path: the feed file as it lies on disk, or its gzip form to a client whose
// Accept-Encoding prefers it, once that has been made; with Last-Modified, an ETag for the
// version and form sent, and Vary: Accept-Encoding. 304 to an If-None-Match that matches the
// ETag, or, without If-None-Match, to an If-Modified-Since not older than the modification
// second.
#pragma once

#include "feed/store.hpp"
#include "http/message.hpp"
#include "server/compressed_feed.hpp"

namespace stowlet::server {

// Opens the file through the store (Store::shared_for_serving), which never waits for a save in
// progress and opens each version once; the response shares the open file of the version, which
// a save (by rename) leaves untouched, or the file of its kept gzip bytes. 200 with the body, or 304 with only
// Last-Modified (never later than now), ETag and Vary. A request that would take gzip and finds none for the version in
// place has it made (CompressedFeed::compress_file) and is answered with the plain bytes meanwhile. When the file
// cannot be opened: the Error record "Unable to open feed file: {error}" and 500 with the error page.
[[nodiscard]] http::Response handle_feed(const http::Request& request, const feed::Store& store,
                                         CompressedFeed& compressed);

// The ETag of one version of the feed file in one form: a strong entity-tag made from the
// file's identity, with "-gzip" in it for the compressed form.
[[nodiscard]] std::string feed_entity_tag(const feed::FileIdentity& identity, bool gzip);

}  // namespace stowlet::server
