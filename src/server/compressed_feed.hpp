// The gzip bytes of the feed file's current version, kept in memory for that file's identity and
// made off the event loop, on a thread of their own, one compression at a time: from the bytes a
// save hands over, or, for a file this process did not write, from the file in place when a
// request finds none for it (that request, and those after it until the bytes are ready, are
// served uncompressed). A later version replaces the kept one.
//
//   CompressedFeed compressed(path);
//   compressed.saved(identity, bytes);             // after a save, on the thread that saved
//   if (auto version = compressed.find(identity))  // the event loop: never waits for a compression
//   else compressed.compress_file(identity);       // the event loop: starts one, once per identity
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/thread_pool.hpp>

#include "feed/file_identity.hpp"

namespace stowlet::server {

// Feed files larger than this are served uncompressed: a file edited by hand is read whole
// to be compressed, and its compressed form is kept in memory.
inline constexpr std::uint64_t MAX_COMPRESSED_FEED_SIZE = 64 * 1024 * 1024;

// Makes the gzip member of some bytes (server/gzip.hpp); nothing when it cannot.
using Compressor = std::function<std::optional<std::string>(std::string_view)>;

class CompressedFeed {
 public:
  struct Version {
    feed::FileIdentity identity;
    std::string gzip;
  };

  explicit CompressedFeed(std::filesystem::path path, Compressor compress);
  CompressedFeed(const CompressedFeed&) = delete;
  CompressedFeed& operator=(const CompressedFeed&) = delete;
  // Finishes the compression at hand; those not begun are dropped.
  ~CompressedFeed();

  // The kept version when it is the one of `identity`, else null. Any thread; takes a mutex
  // held only to copy or swap a pointer.
  [[nodiscard]] std::shared_ptr<const Version> find(const feed::FileIdentity& identity) const;
  // Has the bytes of a file just saved compressed for its identity (a copy is taken).
  void saved(const feed::FileIdentity& identity, std::string_view bytes);
  // Has the file at the path compressed, unless the version of `identity` is kept, or already
  // on its way, or the file is larger than MAX_COMPRESSED_FEED_SIZE. Whatever file is in place
  // when the compression runs is the one compressed, for its own identity.
  void compress_file(const feed::FileIdentity& identity);

 private:
  struct Job {
    feed::FileIdentity identity;
    std::optional<std::string> bytes;  // none: read them from the file
  };

  void start(Job job);
  void run_next();
  // The bytes of the file in place with their identity; nothing when it cannot be read, is too
  // large, or changed while it was read.
  [[nodiscard]] std::optional<Job> read_file() const;

  std::filesystem::path path_;
  Compressor compress_;

  mutable std::mutex mutex_;
  std::shared_ptr<const Version> kept_;
  std::optional<feed::FileIdentity> pending_;  // the version a compression is on its way for
  std::optional<Job> next_;                    // the one to run next; a newer one replaces it

  // Declared last, so that it is joined before what its jobs use goes.
  boost::asio::thread_pool thread_{1};
};

}  // namespace stowlet::server
