#pragma once
// A reader-writer lock for coroutines: a task that has to wait is parked (its thread goes on with
// other work) and resumed on its own executor once the lock is granted. Waiters are served in
// arrival order, so a waiting writer is not starved by readers that come after it; readers that
// queue one after the other are granted together.

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

#include "core/runtime.h"

namespace velkarune::changelog {

class AsyncRwLock {
 public:
  // Holds the lock until it is destroyed.
  class [[nodiscard]] Guard {
   public:
    Guard(AsyncRwLock* lock, bool exclusive) : lock_(lock), exclusive_(exclusive) {}
    Guard(Guard&& other) noexcept : lock_(other.lock_), exclusive_(other.exclusive_) { other.lock_ = nullptr; }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (lock_) lock_->release(exclusive_);
    }

   private:
    AsyncRwLock* lock_;
    bool exclusive_;
  };

  AsyncRwLock() = default;
  AsyncRwLock(const AsyncRwLock&) = delete;
  AsyncRwLock& operator=(const AsyncRwLock&) = delete;

  Task<Guard> lock_shared();
  Task<Guard> lock();

  // The number of parked tasks (diagnostics and tests).
  std::size_t waiting() {
    std::lock_guard lock(mutex_);
    return waiters_.size();
  }

 private:
  struct Waiter {
    bool exclusive;
    std::function<void()> resume;
  };

  Task<void> acquire(bool exclusive);
  void release(bool exclusive);
  // Grants the lock to the waiters at the front that may have it now; their resumptions are run
  // by the caller once the mutex is released.
  std::deque<std::function<void()>> grant_waiting_locked();

  std::mutex mutex_;
  std::size_t readers_ = 0;
  bool writer_ = false;
  std::deque<Waiter> waiters_;
};

}  // namespace velkarune::changelog
