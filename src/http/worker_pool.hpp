// The request workers: a fixed set of threads that run jobs in the order they were posted. The
// event loop posts the owner's work here, and each job posts its response back to the loop.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace stowlet::http {

class WorkerPool {
 public:
  using Job = std::move_only_function<void()>;

  // Starts `threads` threads (at least one), named "request-worker".
  explicit WorkerPool(std::size_t threads);
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  // Runs every job already posted to its end, then joins the threads.
  ~WorkerPool();

  // Any thread. A job must not throw.
  void post(Job job);

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Job> jobs_;
  bool closing_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace stowlet::http
