/*
 * Runs one Asio context on several threads, each of which counts itself out under the mutex when
 * its run loop ends, so that join_for can wait with a bound before it joins.
 */
#include "core/thread_pool.h"

namespace velkarune {

ThreadPool::ThreadPool(std::size_t threads) : work_(context_.get_executor()), running_(threads) {
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) {
    threads_.emplace_back([this] {
      context_.run();
      std::lock_guard lock(mutex_);
      --running_;
      ended_.notify_all();
    });
  }
}

ThreadPool::~ThreadPool() {
  stop();
  for (auto& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
}

void ThreadPool::stop() {
  work_.reset();
  context_.stop();
}

bool ThreadPool::join_for(std::chrono::steady_clock::duration bound) {
  {
    std::unique_lock lock(mutex_);
    // Returns before the joins below, since joining a thread still inside a job would block past
    // the bound.
    if (!ended_.wait_for(lock, bound, [this] { return running_ == 0; })) return false;
  }
  for (auto& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  return true;
}

}  // namespace velkarune
