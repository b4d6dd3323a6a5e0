// Which version of a file is at a path, as the file system tells it: the device and inode of
// the file, its size and its modification time to the nanosecond. Every save makes a new file
// (a new inode, a later second), and an edit in place changes the size or the time, so two
// equal identities are the same bytes for anything that keeps what it derived from a file.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstdint>

namespace stowlet::feed {

struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified_seconds = 0;      // st_mtim.tv_sec
  std::int64_t modified_nanoseconds = 0;  // st_mtim.tv_nsec

  [[nodiscard]] static FileIdentity of(const struct stat& status) {
    return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
            static_cast<std::uint64_t>(status.st_size), static_cast<std::int64_t>(status.st_mtim.tv_sec),
            static_cast<std::int64_t>(status.st_mtim.tv_nsec)};
  }
  // The modification time in whole seconds (fraction dropped): what Last-Modified shows.
  [[nodiscard]] std::chrono::sys_seconds modified() const {
    return std::chrono::sys_seconds(std::chrono::seconds(modified_seconds));
  }
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

}  // namespace stowlet::feed
