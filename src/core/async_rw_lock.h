#pragma once
// A reader-writer lock for coroutines: waiting suspends the task, never a worker thread. Readers
// share it; a writer excludes everyone. Waiters are served in arrival order, and a waiting writer
// holds back the readers that come after it, so a steady stream of readers cannot starve it.
//
//   auto guard = co_await lock.write();   // released when guard goes out of scope
//
// A suspended waiter is resumed through its own executor, never inside the releasing call.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "core/runtime.h"

namespace velkarune {

class AsyncRwLock {
 public:
  class Guard {
   public:
    Guard() = default;
    Guard(Guard&& other) noexcept : lock_(other.lock_), exclusive_(other.exclusive_) {
      other.lock_ = nullptr;
    }
    Guard& operator=(Guard&& other) noexcept;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { release(); }

    // True while this guard holds the lock.
    explicit operator bool() const { return lock_ != nullptr; }
    // Gives the lock back before the end of the scope.
    void release();

   private:
    friend class AsyncRwLock;
    Guard(AsyncRwLock* lock, bool exclusive) : lock_(lock), exclusive_(exclusive) {}
    AsyncRwLock* lock_ = nullptr;
    bool exclusive_ = false;
  };

  AsyncRwLock() = default;
  AsyncRwLock(const AsyncRwLock&) = delete;
  AsyncRwLock& operator=(const AsyncRwLock&) = delete;

  Task<Guard> read();
  Task<Guard> write();

  // Without waiting: a held guard, or an empty one when the lock is not free for this side now.
  Guard try_read();
  Guard try_write();

  // The number of parked tasks (diagnostics and tests).
  std::size_t waiting() {
    std::lock_guard lock(mutex_);
    return waiters_.size();
  }

 private:
  struct Waiter {
    bool exclusive;
    std::function<void()> resume;  // posts the waiting coroutine's continuation
  };

  // Suspends until the lock is granted to this waiter.
  Task<void> acquire(bool exclusive);
  bool can_grant_locked(bool exclusive) const;
  void unlock(bool exclusive);

  std::mutex mutex_;
  std::size_t readers_ = 0;
  bool writer_ = false;
  std::deque<Waiter> waiters_;
};

}  // namespace velkarune
