#include "server/compressed_feed.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <boost/asio/post.hpp>

#include "feed/file_stream.hpp"

namespace stowlet::server {
namespace {

// The bytes in a memfd of their own, sealed so that no one can change or resize them while
// answers send them (memfd_create(2), F_ADD_SEALS in fcntl(2)); nothing when the kernel
// refuses one.
std::optional<base::UniqueFd> sealed_copy(std::string_view bytes) {
  base::UniqueFd file(::memfd_create("stowlet-feed-gzip", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!file) return std::nullopt;
  if (!feed::write_all(file.get(), bytes, feed::FeedError::Operation::Write)) return std::nullopt;
  if (::fcntl(file.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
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
  if (compressed) sealed = sealed_copy(*compressed);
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
