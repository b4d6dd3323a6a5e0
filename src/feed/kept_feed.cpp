#include "feed/kept_feed.hpp"

#include <cstring>
#include <utility>
#include <vector>

#include "base/try.hpp"
#include "feed/file_stream.hpp"

namespace stowlet::feed {

std::expected<Feed, FeedError> KeptFeed::read(const std::filesystem::path& path) {
  auto opened = open_feed_file(path);
  if (!opened) {
    clear();
    return std::unexpected(opened.error());
  }
  const base::UniqueFd fd = std::move(*opened);

  std::string bytes;
  if (feed_ && path_ == path) {
    // Compared piece by piece as the file is read, so that the usual case, an unchanged file,
    // needs no second copy of it in memory.
    std::vector<char> piece(FILE_READ_SIZE);
    std::size_t same = 0;  // leading bytes of the file known to equal the kept ones
    for (;;) {
      auto count = read_some(fd.get(), piece);
      if (!count) {
        clear();
        return std::unexpected(count.error());
      }
      if (*count == 0) {
        if (same == bytes_.size()) {
          Feed feed = std::move(*feed_);
          feed_.reset();
          return feed;
        }
        bytes.assign(bytes_, 0, same);  // the file is shorter
        break;
      }
      if (*count > bytes_.size() - same || std::memcmp(piece.data(), bytes_.data() + same, *count) != 0) {
        bytes.reserve(bytes_.size() + FILE_READ_SIZE);
        bytes.assign(bytes_, 0, same);
        bytes.append(piece.data(), *count);
        break;
      }
      same += *count;
    }
  }
  // Someone else wrote the file (or nothing is kept): read and parse it as Feed::read does.
  clear();
  STOWLET_TRY(read_rest(fd.get(), bytes));
  Feed feed = STOWLET_TRY(Feed::parse(path, bytes));
  path_ = path;
  bytes_ = std::move(bytes);
  return feed;
}

void KeptFeed::keep(Feed feed) {
  if (path_.empty() || feed.path != path_) return;
  feed_ = std::move(feed);
}

std::expected<FileIdentity, FeedError> KeptFeed::save(Feed feed, std::size_t size_limit) {
  // The new bytes are written into the storage of the old ones, which nothing needs any more (a
  // failed save keeps nothing). Reusing one buffer, with a little room to grow, spares the
  // allocator a fresh block the size of the file on every save: the blocks freed in between
  // would stay resident and add up to several times the file. (Feed::save clears it first.)
  std::string bytes = std::move(bytes_);
  clear();
  const FileIdentity saved = STOWLET_TRY(feed.save(&bytes, size_limit));
  path_ = feed.path;
  bytes_ = std::move(bytes);
  feed_ = std::move(feed);
  return saved;
}

void KeptFeed::clear() {
  path_.clear();
  // Released, not only emptied: a large feed's bytes should not stay resident while nothing is
  // kept.
  std::string().swap(bytes_);
  feed_.reset();
}

}  // namespace stowlet::feed
