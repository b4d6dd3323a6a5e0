#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/log.hpp"
#include "base/text.hpp"
#include "base/unique_fd.hpp"
#include "feed/atom_writer.hpp"
#include "feed/feed.hpp"
#include "feed/file_stream.hpp"

namespace stowlet::feed {
namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

std::string shown(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

// fsync(2) of the directory makes the rename itself durable. File systems that cannot sync a
// directory say so with EINVAL (or ENOTSUP); their rename is as durable as they make it.
std::expected<void, std::error_code> sync_directory(const std::filesystem::path& feed_path) {
  std::filesystem::path directory = feed_path.parent_path();
  if (directory.empty()) directory = ".";
  UniqueFd fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return std::unexpected(last_error());
  if (::fsync(fd.get()) != 0 && errno != EINVAL && errno != ENOTSUP) {
    return std::unexpected(last_error());
  }
  return {};
}

}  // namespace

std::filesystem::path temporary_path(const std::filesystem::path& path) {
  std::filesystem::path temporary = path;
  temporary.replace_extension("tmp");
  // A feed named *.tmp would be its own temporary file; it gets ".tmp" added to its whole name.
  if (temporary == path) temporary += ".tmp";
  return temporary;
}

std::expected<void, FeedError> Feed::save() const {
  const std::filesystem::path temporary = temporary_path(path);
  UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd) return std::unexpected(FeedError::io(last_error()));

  BufferedFileWriter writer(fd.get());
  if (auto written = atom::write_document(document, writer); !written) {
    return std::unexpected(FeedError::atom(written.error().message()));
  }
  if (auto flushed = writer.flush(); !flushed) {
    return std::unexpected(FeedError::io(flushed.error()));
  }
  // The data must be on disk before the rename makes it the feed, or a crash could leave an
  // empty or partial feed file behind a save that was reported as done.
  if (::fsync(fd.get()) != 0) return std::unexpected(FeedError::io(last_error()));
  STOWLET_TRACE(log::FEED, "Wrote {}", shown(temporary));
  // An error when closing is of no interest once the data is synced.
  fd.reset();

  STOWLET_TRACE(log::FEED, "Move {} -> {}", shown(temporary), shown(path));
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    return std::unexpected(FeedError::io(last_error()));
  }
  if (auto synced = sync_directory(path); !synced) {
    return std::unexpected(FeedError::io(synced.error()));
  }
  return {};
}

}  // namespace stowlet::feed
