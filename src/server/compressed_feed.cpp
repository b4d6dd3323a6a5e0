#include "server/compressed_feed.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <boost/asio/post.hpp>

#include "base/unique_fd.hpp"
#include "feed/file_stream.hpp"

namespace stowlet::server {

CompressedFeed::CompressedFeed(std::filesystem::path path, Compressor compress)
    : path_(std::move(path)), compress_(std::move(compress)) {}

CompressedFeed::~CompressedFeed() { thread_.stop(); }

std::shared_ptr<const CompressedFeed::Version> CompressedFeed::find(const feed::FileIdentity& identity) const {
  std::lock_guard lock(mutex_);
  if (!kept_ || kept_->identity != identity) return nullptr;
  return kept_;
}

void CompressedFeed::saved(const feed::FileIdentity& identity, std::string_view bytes) {
  if (identity.size > MAX_COMPRESSED_FEED_SIZE) return;
  start(Job{identity, std::string(bytes)});
}

void CompressedFeed::compress_file(const feed::FileIdentity& identity) {
  if (identity.size > MAX_COMPRESSED_FEED_SIZE) return;
  {
    std::lock_guard lock(mutex_);
    if (pending_ == identity || (kept_ && kept_->identity == identity)) return;
  }
  start(Job{identity, std::nullopt});
}

void CompressedFeed::start(Job job) {
  {
    std::lock_guard lock(mutex_);
    pending_ = job.identity;
    // A version that is no longer the file's is of no use to anyone.
    if (kept_ && kept_->identity != job.identity) kept_.reset();
    next_ = std::move(job);
  }
  // One run per job started; a run that finds its job taken by a newer one's run has nothing
  // to do.
  boost::asio::post(thread_, [this] { run_next(); });
}

void CompressedFeed::run_next() {
  std::optional<Job> job;
  {
    std::lock_guard lock(mutex_);
    job.swap(next_);
  }
  if (!job) return;
  const feed::FileIdentity wanted = job->identity;
  if (!job->bytes) job = read_file();
  std::optional<std::string> compressed;
  if (job) compressed = compress_(*job->bytes);
  std::lock_guard lock(mutex_);
  if (pending_ == wanted) pending_.reset();
  // A newer version on its way makes this one stale before it is kept.
  if (!compressed || (pending_ && *pending_ != job->identity)) return;
  kept_ = std::make_shared<const Version>(Version{job->identity, std::move(*compressed)});
}

std::optional<CompressedFeed::Job> CompressedFeed::read_file() const {
  base::UniqueFd fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return std::nullopt;
  struct stat before {};
  if (::fstat(fd.get(), &before) != 0 || !S_ISREG(before.st_mode)) return std::nullopt;
  const auto identity = feed::FileIdentity::of(before);
  if (identity.size > MAX_COMPRESSED_FEED_SIZE) return std::nullopt;
  std::string bytes;
  bytes.reserve(identity.size);
  if (!feed::read_rest(fd.get(), bytes)) return std::nullopt;
  // An edit in place while the file was read shows in its size or modification time.
  struct stat after {};
  if (::fstat(fd.get(), &after) != 0 || feed::FileIdentity::of(after) != identity || bytes.size() != identity.size) {
    return std::nullopt;
  }
  return Job{identity, std::move(bytes)};
}

}  // namespace stowlet::server
