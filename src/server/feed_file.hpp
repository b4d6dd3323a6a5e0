// The feed file's path behind the lock that orders every handler access to the file: shared
// while the feed is served, exclusive from reading the feed for an addition until it is saved.
// Beside it, under the same exclusive lock, the copy of the feed last read or saved, so that an
// addition to an unchanged file does not parse it again.
#pragma once

#include <filesystem>
#include <shared_mutex>

#include "feed/kept_feed.hpp"

namespace stowlet::server {

struct FeedFile {
  std::filesystem::path path;
  std::shared_mutex lock;
  feed::KeptFeed kept{};  // used only with `lock` held exclusively
};

}  // namespace stowlet::server
