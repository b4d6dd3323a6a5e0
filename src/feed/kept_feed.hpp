// The feed file's bytes as last read or saved, and the Feed parsed from them, kept between
// additions so that a file nobody else has touched is not parsed again for every link. Whether
// the file is still the same is decided by its bytes alone, never by time stamps or sizes: each
// read reads the whole file and compares it with the kept bytes. No locking: the caller holds
// the feed lock for writing around read, add and save.
//
//   auto feed = kept.read(path);              // the kept Feed, or a fresh parse
//   if (feed->add_link(...) == Duplicate) kept.keep(std::move(*feed));
//   else kept.save(std::move(*feed));          // kept again only when saved
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "feed/feed.hpp"
#include "feed/feed_error.hpp"
#include "feed/file_stream.hpp"

namespace stowlet::feed {

class KeptFeed {
 public:
  // Reads the whole file at `path` with the errors of Feed::read. When its bytes are the kept
  // ones, the kept Feed is handed out without parsing; otherwise the bytes are parsed (and
  // kept). The Feed leaves the store either way: hand it back with keep() when it was not
  // changed, or save() it. After a failure nothing is kept.
  [[nodiscard]] std::expected<Feed, FeedError> read(const std::filesystem::path& path);

  // Takes back a Feed that the last read() handed out and that was not changed since (a
  // duplicate link), so that the next read can hand it out again.
  void keep(Feed feed);

  // Saves `feed` (Feed::save, refusing more than `size_limit` bytes) and keeps it together with
  // the bytes written; the saved file's identity. A failed save keeps nothing, so no entry can
  // stay in memory that is not on disk.
  [[nodiscard]] std::expected<FileIdentity, FeedError> save(Feed feed, std::size_t size_limit = MAX_FEED_SIZE);

  // Whether a Feed is kept that the next read may hand out.
  [[nodiscard]] bool holds_feed() const { return feed_.has_value(); }
  // The kept Feed (after a save or a keep), or null.
  [[nodiscard]] const Feed* feed() const { return feed_ ? &*feed_ : nullptr; }

 private:
  void clear();

  std::filesystem::path path_;
  std::string bytes_;         // the file's bytes, when path_ is not empty
  std::optional<Feed> feed_;  // parsed from bytes_, while no caller holds it
};

}  // namespace stowlet::feed
