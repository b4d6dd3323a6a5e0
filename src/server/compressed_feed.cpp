#include "server/compressed_feed.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <boost/asio/post.hpp>

#include "feed/file_stream.hpp"
#include "http/message.hpp"

namespace stowlet::server {
namespace {

// The bytes and CHUNKED_BODY_END after them in a file of their own, one that no one else can
// open: an unnamed file in the feed's directory (O_TMPFILE, open(2)), or, where its file system
// has none, a sealed memfd (memfd_create(2), F_ADD_SEALS in fcntl(2)). Sent with sendfile(2),
// the page cache of a file system costs less per answer than a memfd's shared memory (about 7%
// of the CPU per request of the 500 KB feed). Nothing when neither can be made.
std::optional<base::UniqueFd> private_copy(const std::filesystem::path& directory, std::string_view bytes) {
  const auto fill = [&](base::UniqueFd& file) {
    return feed::write_all(file.get(), bytes, feed::FeedError::Operation::Write).has_value() &&
           feed::write_all(file.get(), http::CHUNKED_BODY_END, feed::FeedError::Operation::Write).has_value();
  };
  if (base::UniqueFd file(::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600)); file) {
    if (fill(file)) return file;
    return std::nullopt;
  }
  base::UniqueFd file(::memfd_create("stowlet-feed-gzip", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!file || !fill(file) ||
      ::fcntl(file.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
    return std::nullopt;
  }
  return file;
}

}  // namespace

CompressedFeed::CompressedFeed(std::filesystem::path path, Compressor compress)
    : path_(std::move(path)), compress_(std::move(compress)) {}

CompressedFeed::~CompressedFeed() { thread_.stop(); }

std::shared_ptr<const CompressedFeed::Version> CompressedFeed::find(const feed::FileIdentity& identity) const {
  std::lock_guard lock(mutex_);
  if (!kept_ || kept_->identity != identity) return nullptr;
  return kept_;
}

void CompressedFeed::saved(const feed::FileIdentity& identity) {
  if (identity.size <= MAX_COMPRESSED_FEED_SIZE) start(identity);
}

void CompressedFeed::compress_file(const feed::FileIdentity& identity) {
  if (identity.size > MAX_COMPRESSED_FEED_SIZE) return;
  {
    std::lock_guard lock(mutex_);
    if (pending_ == identity || (kept_ && kept_->identity == identity)) return;
  }
  start(identity);
}

void CompressedFeed::start(const feed::FileIdentity& identity) {
  {
    std::lock_guard lock(mutex_);
    pending_ = identity;
    // A version that is no longer the file's is of no use to anyone.
    if (kept_ && kept_->identity != identity) kept_.reset();
    // A run that has not begun will read whatever file is in place then: one is enough.
    if (queued_) return;
    queued_ = true;
  }
  boost::asio::post(thread_, [this] { run_next(); });
}

void CompressedFeed::run_next() {
  feed::FileIdentity wanted;
  {
    std::lock_guard lock(mutex_);
    queued_ = false;
    if (!pending_) return;
    wanted = *pending_;
  }
  auto file = read_file();
  std::optional<std::string> compressed;
  if (file) compressed = compress_(file->second);
  std::optional<base::UniqueFd> sealed;
  if (compressed) sealed = private_copy(path_.parent_path(), *compressed);
  std::lock_guard lock(mutex_);
  // A version started meanwhile has a run of its own queued; until then this one is kept, if it
  // is the one it asks for.
  if (pending_ == wanted) pending_.reset();
  if (!sealed || (pending_ && *pending_ != file->first)) return;
  kept_ = std::make_shared<const Version>(Version{file->first, std::move(*sealed), compressed->size()});
}

std::optional<std::pair<feed::FileIdentity, std::string>> CompressedFeed::read_file() const {
  auto opened = feed::open_regular_file(path_);
  if (!opened) return std::nullopt;
  const auto identity = feed::FileIdentity::of(opened->status);
  if (identity.size > MAX_COMPRESSED_FEED_SIZE) return std::nullopt;
  std::string bytes;
  bytes.reserve(identity.size);
  if (!feed::read_rest(opened->fd.get(), bytes)) return std::nullopt;
  // An edit in place while the file was read shows in its size or modification time.
  struct stat after {};
  if (::fstat(opened->fd.get(), &after) != 0 || feed::FileIdentity::of(after) != identity ||
      bytes.size() != identity.size) {
    return std::nullopt;
  }
  return std::pair{identity, std::move(bytes)};
}

}  // namespace stowlet::server
