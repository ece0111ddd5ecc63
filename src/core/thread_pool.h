#pragma once
// A fixed set of threads running one Asio context, whose end can be waited for with a bound. Asio's
// own thread_pool joins its threads without one, so a single job that never returns (a call into a
// desktop service that never answers, a read from a hung mount) would keep the process from ever
// exiting. Here stop() ends the run loops, and join_for() gives up on threads still inside a job
// once the bound has passed: the exit goes on without them.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

namespace velkarune {

class ThreadPool {
 public:
  explicit ThreadPool(std::size_t threads);
  // Stops, then waits for every thread, however long: the threads use this object.
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  using executor_type = asio::io_context::executor_type;
  executor_type get_executor() { return context_.get_executor(); }
  asio::io_context& context() { return context_; }

  // Every thread leaves its loop after the job it runs; queued jobs are never run.
  void stop();
  // Waits until every thread has ended or the bound has passed; true when none is left running
  // (all are joined then). After false the threads still running are left to the destructor.
  bool join_for(std::chrono::steady_clock::duration bound);

 private:
  asio::io_context context_;
  asio::executor_work_guard<executor_type> work_;
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable ended_;
  std::size_t running_ = 0;
};

}  // namespace velkarune
