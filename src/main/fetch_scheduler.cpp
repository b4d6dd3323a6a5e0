/*
 * Worker threads share one window of waiting jobs: each takes a job whose host has room, fetches
 * it, records the result in the archive and reports it. mutex_ guards the window, the host counts
 * and the stop and failure states, and is released during fetches and reports. Workers end when a
 * refill finds nothing new, on stop() or on the first archive failure.
 */
#include "main/internal/fetch_scheduler.hpp"

#include <algorithm>
#include <thread>

#include <boost/url/parse.hpp>

namespace stowlet::main {

std::string host_key(std::string_view url) {
  const auto parsed = boost::urls::parse_uri(url);
  if (!parsed || parsed->encoded_host().empty()) return std::string(url);
  std::string key(parsed->encoded_host());
  for (char& c : key) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  key += ':';
  if (parsed->has_port()) {
    key += parsed->port();
  } else {
    key += parsed->scheme_id() == boost::urls::scheme::https ? "443" : "80";
  }
  return key;
}

// At least one worker, since run() with none would return at once with nothing fetched.
FetchScheduler::FetchScheduler(archive::Archive& archive, EntryFetcher fetch, std::size_t jobs)
    : archive_(archive), fetch_(std::move(fetch)), jobs_(std::max<std::size_t>(jobs, 1)) {}

void FetchScheduler::stop() {
  {
    // Set under the lock, so a worker between its check and its wait cannot miss the wake-up.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
}

// Called with the lock held, and returns with it held; empty tells the worker to end.
std::optional<FetchScheduler::Job> FetchScheduler::next_job(std::unique_lock<std::mutex>& lock) {
  while (!stopping_ && !failure_) {
    if (window_.empty() && !exhausted_) {
      // The oldest waiting entries; those in flight wait too until their result is written.
      auto pending = archive_.pending_fetches(in_flight_.size() + PENDING_WINDOW);
      if (!pending) {
        failure_ = std::move(pending.error());
        break;
      }
      for (auto& entry : *pending) {
        // The archive still lists these as waiting. The request is larger by their number, so they
        // cannot crowd out new entries and make the window look exhausted: with 4 in flight, 1004
        // are asked for.
        if (in_flight_.contains(entry.id)) continue;
        std::string host = host_key(entry.url);
        window_.push_back({std::move(entry.id), std::move(entry.url), std::move(host)});
      }
      exhausted_ = window_.empty();
    }
    // The first job in window order with room, so a busy host does not hold up the others. An
    // unseen host starts at zero.
    const auto free = std::find_if(window_.begin(), window_.end(),
                                   [&](const Job& job) { return per_host_[job.host] < MAX_PER_HOST; });
    if (free != window_.end()) {
      Job job = std::move(*free);
      window_.erase(free);
      ++running_;
      ++per_host_[job.host];
      in_flight_.insert(job.id);
      return job;
    }
    if (window_.empty() && exhausted_) break;
    // Every waiting job's host is busy: wait until a fetch ends.
    changed_.wait(lock);
  }
  return std::nullopt;
}

void FetchScheduler::work(const std::function<void(const FetchEvent&)>& each) {
  std::unique_lock lock(mutex_);
  while (auto job = next_job(lock)) {
    // Fetches and archive writes run unlocked, so both `fetch_` and the archive must accept calls
    // from several threads.
    lock.unlock();
    auto page = fetch_(job->url);
    // Written before the job leaves in_flight_, so that no refill sees it waiting again.
    auto recorded = page ? archive_.fetched(job->id, *page) : archive_.fetch_failed(job->id);
    lock.lock();
    --running_;
    if (--per_host_[job->host] == 0) per_host_.erase(job->host);
    in_flight_.erase(job->id);
    changed_.notify_all();
    if (!recorded) {
      // The first failure is kept; next_job then ends every worker. This fetch is neither counted
      // nor reported.
      if (!failure_) failure_ = std::move(recorded.error());
      continue;
    }
    ++(page ? counts_.fetched : counts_.failed);
    // Outside the scheduler's lock, so that `each` may call stop(); one call at a time, each
    // with the counts as of its own fetch.
    lock.unlock();
    {
      std::lock_guard reporting(report_mutex_);
      ++(page ? reported_.fetched : reported_.failed);
      // The event's views point into `job` and `page`, so `each` must copy what it keeps.
      FetchEvent event{job->url, std::nullopt, reported_.fetched + reported_.failed, reported_.failed};
      if (!page) event.failure = page.error();
      if (each) each(event);
    }
    lock.lock();
  }
  changed_.notify_all();
}

// The joins come first, so the results are read without a lock. Nothing resets the counts or
// flags, so a scheduler serves one run.
std::expected<FetchCounts, archive::ArchiveError> FetchScheduler::run(
    const std::function<void(const FetchEvent&)>& each) {
  std::vector<std::thread> workers;
  workers.reserve(jobs_);
  for (std::size_t i = 0; i < jobs_; ++i) workers.emplace_back([this, &each] { work(each); });
  for (auto& worker : workers) worker.join();
  if (failure_) return std::unexpected(std::move(*failure_));
  return counts_;
}

}  // namespace stowlet::main
