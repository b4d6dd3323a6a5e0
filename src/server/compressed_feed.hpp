// The gzip bytes of the feed file's current version, kept for that file's identity and made off
// the event loop, on a thread of their own, one compression at a time: right after a save, and,
// for a file this process did not write, when a request finds none for the version in place
// (that request, and those after it until the bytes are ready, are served uncompressed). The
// compressor reads the file itself: a copy of the saved bytes would cost the add as much as
// reading them costs the compressor. The bytes live in a file of their own that no one else can
// open or change (unnamed, in the feed's directory, or a sealed memfd), which every answer of
// the version sends with sendfile(2) as the plain feed goes, handing the kernel page references
// instead of copying the bytes into each socket. A later version replaces the kept one; its
// file closes once the last answer that shares it is out.
//
//   CompressedFeed compressed(path, gzip);
//   compressed.saved(identity);                    // after a save, on the thread that saved
//   if (auto version = compressed.find(identity))  // the event loop: never waits for a compression
//   else compressed.compress_file(identity);       // the event loop: starts one, once per identity
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/thread_pool.hpp>

#include "base/unique_fd.hpp"
#include "feed/file_identity.hpp"

namespace stowlet::server {

// Feed files larger than this are served uncompressed: a file is read whole to be compressed,
// and its compressed form is kept (in the page cache, or a memfd's pages).
inline constexpr std::uint64_t MAX_COMPRESSED_FEED_SIZE = 64 * 1024 * 1024;

// Makes the gzip member of some bytes (server/gzip.hpp); nothing when it cannot.
using Compressor = std::function<std::optional<std::string>(std::string_view)>;

class CompressedFeed {
 public:
  struct Version {
    feed::FileIdentity identity;
    // The gzip bytes: the first `size` bytes of the file, http::CHUNKED_BODY_END after them.
    base::UniqueFd gzip;
    std::uint64_t size = 0;
  };

  CompressedFeed(std::filesystem::path path, Compressor compress);
  CompressedFeed(const CompressedFeed&) = delete;
  CompressedFeed& operator=(const CompressedFeed&) = delete;
  // Finishes the compression at hand; one not begun is dropped.
  ~CompressedFeed();

  // The kept version when it is the one of `identity`, else null. Any thread; takes a mutex
  // held elsewhere only to copy or swap a pointer.
  [[nodiscard]] std::shared_ptr<const Version> find(const feed::FileIdentity& identity) const;
  // A save has just made the file of `identity`: has it compressed.
  void saved(const feed::FileIdentity& identity);
  // Has the file at the path compressed, unless the version of `identity` is kept, or already
  // on its way, or is larger than MAX_COMPRESSED_FEED_SIZE.
  void compress_file(const feed::FileIdentity& identity);

 private:
  void start(const feed::FileIdentity& identity);
  void run_next();
  // The bytes of the file in place and its identity: nothing when it cannot be read, is too
  // large, or changed while it was read. Whatever file is in place is the one compressed, for
  // its own identity.
  [[nodiscard]] std::optional<std::pair<feed::FileIdentity, std::string>> read_file() const;

  std::filesystem::path path_;
  Compressor compress_;

  mutable std::mutex mutex_;
  std::shared_ptr<const Version> kept_;
  std::optional<feed::FileIdentity> pending_;  // the version a compression is on its way for
  bool queued_ = false;                        // a run is posted and has not begun

  // Declared last, so that it is joined before what its jobs use goes.
  boost::asio::thread_pool thread_{1};
};

}  // namespace stowlet::server
