// Fetching the pages of the archive's entries that wait for one: at most `jobs` at once, at
// most MAX_PER_HOST at once on one host and port, a page that fails kept as it was (and
// waiting no more), each result written to the archive as it comes, so that a run stopped at
// any point is carried on by the next: only the fetches in flight at the stop are done again.
//
//   FetchScheduler scheduler(archive, fetch, jobs);
//   auto counts = scheduler.run([&](const FetchEvent& event) { ... });   // until done or stop()
#pragma once

#include <condition_variable>
#include <cstddef>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive.hpp"

namespace stowlet::main {

// Fetches of one host and port at once, whatever `jobs` allows.
inline constexpr std::size_t MAX_PER_HOST = 2;
// Waiting entries read from the archive at a time.
inline constexpr std::size_t PENDING_WINDOW = 1000;

// What a fetch found of a page, or the text of why it failed.
using EntryFetcher = std::function<std::expected<archive::FetchedPage, std::string>(std::string_view url)>;

// The "host:port" fetches are counted by (the scheme's port when none is given); the address
// itself when it has no host.
[[nodiscard]] std::string host_key(std::string_view url);

struct FetchEvent {
  std::string_view url;
  std::optional<std::string_view> failure;  // why the fetch failed, if it did
  std::size_t done = 0;                     // fetches finished so far, this one included
  std::size_t failed = 0;
};

struct FetchCounts {
  std::size_t fetched = 0;
  std::size_t failed = 0;
};

class FetchScheduler {
 public:
  FetchScheduler(archive::Archive& archive, EntryFetcher fetch, std::size_t jobs);

  // Runs the fetches of every entry waiting when it starts (and of those that come to wait
  // meanwhile, as found) on `jobs` threads, calling `each` after each one, one call at a time.
  // Returns once none is left, or stop() was called and the fetches in flight have finished.
  // Fails when the archive does (the fetches in flight finish first).
  [[nodiscard]] std::expected<FetchCounts, archive::ArchiveError> run(
      const std::function<void(const FetchEvent&)>& each);
  // Any thread: no fetch starts after it.
  void stop();

 private:
  struct Job {
    std::string id;
    std::string url;
    std::string host;
  };

  void work(const std::function<void(const FetchEvent&)>& each);
  // The next job whose host has room, refilling the window from the archive when it is empty.
  std::optional<Job> next_job(std::unique_lock<std::mutex>& lock);

  archive::Archive& archive_;
  EntryFetcher fetch_;
  std::size_t jobs_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Job> window_;
  std::set<std::string> in_flight_;
  std::map<std::string, std::size_t> per_host_;
  std::size_t running_ = 0;
  bool exhausted_ = false;
  bool stopping_ = false;
  std::optional<archive::ArchiveError> failure_;
  FetchCounts counts_;
  // The counts as the events tell them, under their own lock.
  std::mutex report_mutex_;
  FetchCounts reported_;
};

}  // namespace stowlet::main
