// The feed file's path behind the lock that orders every handler access to the file: shared
// while the feed is served, exclusive from reading the feed for an addition until it is saved.
#pragma once

#include <filesystem>
#include <shared_mutex>

namespace stowlet::server {

struct FeedFile {
  std::filesystem::path path;
  std::shared_mutex lock;
};

}  // namespace stowlet::server
