/*
 * Workers share one queue, guarded by mutex_ along with closing_; post adds a job and wakes one
 * worker, and the destructor sets closing_, wakes them all and joins.
 */
#include "http/worker_pool.hpp"

#include <pthread.h>

#include <algorithm>

namespace stowlet::http {

WorkerPool::WorkerPool(std::size_t threads) {
  // With no thread at all, posted jobs would never run.
  threads_.reserve(std::max<std::size_t>(threads, 1));
  for (std::size_t i = 0; i < std::max<std::size_t>(threads, 1); ++i) {
    threads_.emplace_back([this] { work(); });
    ::pthread_setname_np(threads_.back().native_handle(), "request-worker");
  }
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  ready_.notify_all();
  for (auto& thread : threads_) thread.join();
}

void WorkerPool::post(Job job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  ready_.notify_one();
}

void WorkerPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ready_.wait(lock, [this] { return closing_ || !jobs_.empty(); });
    if (jobs_.empty()) return;  // closing, and nothing left to run
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    // Jobs run unlocked, so other workers can proceed and a job may itself call post.
    lock.unlock();
    job();
    job = nullptr;  // what the job holds goes before the next wait
    lock.lock();
  }
}

}  // namespace stowlet::http
