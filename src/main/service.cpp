#include "main/internal/commands.hpp"

#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <memory>
#include <pthread.h>
#include <thread>

#include <fmt/format.h>

#include "base/log.hpp"
#include "main/internal/log_target.hpp"
#include "base/utf8.hpp"
#include "archive/archive.hpp"
#include "feed/feed.hpp"
#include "main/internal/config.hpp"
#include "main/internal/signals.hpp"
#include "server/server.hpp"
#include "webpage/fetch.hpp"

namespace stowlet::main {
namespace {

// Blocks of at least this many bytes are mapped on their own (glibc's default starting value).
constexpr int LARGE_BLOCK_SIZE = 128 * 1024;

void print_error(std::string_view line) {
  fmt::print(stderr, "{}\n", line);
  std::fflush(stderr);
}

// Makes sure the feed file reads, or creates it. False after a failure has been reported.
bool check_feed(const std::string& feed_path) {
  const std::string shown = base::lossy_utf8(feed_path);
  struct stat metadata;
  if (::stat(feed_path.c_str(), &metadata) == 0) {
    if (auto feed = feed::Feed::read(feed_path); !feed) {
      print_error(fmt::format("Unable to read feed at {}: {}", shown, feed.error().text()));
      return false;
    }
    return true;
  }
  STOWLET_INFO(LOG_TARGET, "Creating initial feed at {}", shown);
  auto initial = feed::Feed::create(feed_path);
  if (!initial) {
    print_error(fmt::format("Unable to save initial feed: {}", initial.error().text()));
    return false;
  }
  if (auto saved = initial->save(); !saved) {
    print_error(fmt::format("Unable to save initial feed: {}", saved.error().text()));
    return false;
  }
  return true;
}

// The archive named by STOWLET_ARCHIVE: none when unset; null after a failure was reported.
std::optional<std::shared_ptr<archive::Archive>> open_archive(const std::optional<std::string>& path) {
  if (!path) return std::shared_ptr<archive::Archive>();
  const std::string shown = base::lossy_utf8(*path);
  if (path->empty()) {
    print_error("Unable to open archive: STOWLET_ARCHIVE is empty");
    return std::nullopt;
  }
  auto opened = archive::Archive::open(*path);
  if (!opened) {
    print_error(fmt::format("Unable to open archive at {}: {}", shown, opened.error().text()));
    return std::nullopt;
  }
  STOWLET_INFO(LOG_TARGET, "Archive at {}", shown);
  return std::shared_ptr<archive::Archive>(std::move(*opened));
}

// Each connection holds a descriptor; the HTTP server caps connections below the soft limit, so
// raise it to the hard limit the system allows.
void raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

// Request bodies and fetched pages are large, short-lived blocks. glibc raises its threshold
// for serving a block by mmap(2) each time such a block is freed, after which the next ones
// come from the heap and stay with the process long after the load has gone (hundreds of MB
// after a burst of bodies). A fixed threshold keeps large blocks mapped on their own, so each
// goes back to the system when it is freed.
void return_large_blocks_when_freed() { ::mallopt(M_MMAP_THRESHOLD, LARGE_BLOCK_SIZE); }

}  // namespace

int run_service(const std::string& feed_path) {
  if (!check_feed(feed_path)) return 1;

  auto config = Config::from_env();
  if (!config) {
    print_error(fmt::format("Unable to read configuration: {}", config.error().text()));
    print_error("STOWLET_PRIVATE_TOKEN and STOWLET_FEED_TOKEN must both be set to a 32 character string");
    print_error("Generate tokens with: stowlet gen-token");
    return 1;
  }

  if (auto masked = set_signal_mask(); !masked) {
    print_error(fmt::format("Unable to set signal mask: {}", masked.error().message()));
    return 1;
  }
  // After the mask: the archive's writer thread must not take the stop signals either.
  auto archive = open_archive(config->archive);
  if (!archive) return 1;
  raise_descriptor_limit();
  return_large_blocks_when_freed();

  webpage::FetchOptions fetch_options;
  if (config->content == Content::Readable) fetch_options.readable = webpage::Readable::Extract;
  const server::PageFetcher fetcher = [fetch_options](std::string_view url, std::stop_token stop) {
    webpage::FetchOptions options = fetch_options;
    options.stop = std::move(stop);
    return webpage::fetch_page(url, options);
  };
  auto created = server::Server::create(config->address, config->port, config->private_token, config->feed_token,
                                        feed_path, fetcher, {}, {}, std::move(*archive));
  if (!created) {
    print_error(
        fmt::format("Unable to start http server on {}:{}: {}", config->address, config->port, created.error().text()));
    return 1;
  }
  std::shared_ptr<server::Server> service = std::move(*created);

  // std::thread reports a failure to start by throwing; left uncaught, it ends the process
  // abnormally, which is what we want then.
  std::atomic<bool> finished{false};
  std::thread signal_thread([share = service, &finished]() mutable {
    ::pthread_setname_np(::pthread_self(), "signal-handler");
    handle_stop_request([&] { share->stop(); }, &finished);
    share.reset();
  });

  STOWLET_INFO(LOG_TARGET, "HTTP server running on: http://{}:{}", config->address, config->port);
  service->run();
  STOWLET_TRACE(LOG_TARGET, "server finished handling requests");
  finished = true;
  signal_thread.join();
  service.reset();
  return 0;
}

}  // namespace stowlet::main
