/*
 * Keeps a reader count, a writer flag and a queue of waiters under a mutex that is held only for
 * short steps, never across a suspension. A request that nothing blocks is granted at once; any
 * other leaves its resume function in the queue, where a later unlock() grants it the lock and
 * then posts it. The Guard handed out gives its side back through unlock().
 */
#include "core/async_rw_lock.h"

#include <vector>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

namespace velkarune {

AsyncRwLock::Guard& AsyncRwLock::Guard::operator=(Guard&& other) noexcept {
  if (this != &other) {
    release();
    lock_ = other.lock_;
    exclusive_ = other.exclusive_;
    other.lock_ = nullptr;
  }
  return *this;
}

void AsyncRwLock::Guard::release() {
  if (lock_ == nullptr) return;
  AsyncRwLock* lock = lock_;
  // Cleared first, so a second release or the destructor does nothing.
  lock_ = nullptr;
  lock->unlock(exclusive_);
}

bool AsyncRwLock::can_grant_locked(bool exclusive) const {
  // Arrival order: nobody overtakes a waiter that is already queued.
  if (!waiters_.empty()) return false;
  return exclusive ? (!writer_ && readers_ == 0) : !writer_;
}

AsyncRwLock::Guard AsyncRwLock::try_read() {
  std::lock_guard lock(mutex_);
  if (!can_grant_locked(false)) return {};
  ++readers_;
  return Guard(this, false);
}

AsyncRwLock::Guard AsyncRwLock::try_write() {
  std::lock_guard lock(mutex_);
  if (!can_grant_locked(true)) return {};
  writer_ = true;
  return Guard(this, true);
}

Task<void> AsyncRwLock::acquire(bool exclusive) {
  // The grant happens in the releasing call (under mutex_); the waiter is only resumed afterwards.
  return asio::async_initiate<const asio::use_awaitable_t<>, void()>(
      [this, exclusive](auto handler) {
        using Handler = decltype(handler);
        // std::function needs a copyable callable, while the completion handler can only be moved,
        // so the handler is held through a shared pointer.
        auto shared = std::make_shared<Handler>(std::move(handler));
        auto resume = [shared] {
          auto executor = asio::get_associated_executor(*shared);
          asio::post(executor, std::move(*shared));
        };
        {
          // Checking and queuing under one hold of the mutex keeps a release from slipping in
          // between and leaving the waiter parked.
          std::lock_guard lock(mutex_);
          if (!can_grant_locked(exclusive)) {
            waiters_.push_back(Waiter{exclusive, std::move(resume)});
            return;
          }
          if (exclusive) {
            writer_ = true;
          } else {
            ++readers_;
          }
        }
        resume();
      },
      asio::use_awaitable);
}

Task<AsyncRwLock::Guard> AsyncRwLock::read() {
  co_await acquire(false);
  co_return Guard(this, false);
}

Task<AsyncRwLock::Guard> AsyncRwLock::write() {
  co_await acquire(true);
  co_return Guard(this, true);
}

void AsyncRwLock::unlock(bool exclusive) {
  std::vector<std::function<void()>> granted;
  {
    std::lock_guard lock(mutex_);
    if (exclusive) {
      writer_ = false;
    } else {
      --readers_;
    }
    // Grant from the front: one writer once the lock is free, or every reader up to the next
    // writer.
    while (!waiters_.empty()) {
      // The state is updated for a waiter before it runs, so no newcomer can take its place. If a
      // writer releases with reader, reader, writer, reader queued, the first two are granted and
      // the loop stops at the writer, which also holds back the last reader.
      Waiter& next = waiters_.front();
      if (next.exclusive) {
        if (writer_ || readers_ > 0) break;
        writer_ = true;
      } else {
        if (writer_) break;
        ++readers_;
      }
      granted.push_back(std::move(next.resume));
      waiters_.pop_front();
      if (writer_) break;
    }
  }
  // Run after the mutex is given up, so no executor is called while it is held.
  for (auto& resume : granted) resume();
}

}  // namespace velkarune
