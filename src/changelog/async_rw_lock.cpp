/*
 * Grants a lock to coroutines from one state guarded by mutex_: a reader count, a writer flag and
 * a queue of waiters. acquire takes the lock at once or parks the task; release updates the state
 * and lets grant_waiting_locked pick who is next. The state is changed on a waiter's behalf before
 * it resumes, so a resumed task already owns the lock and checks nothing again.
 */
#include "changelog/async_rw_lock.h"

#include <memory>

#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace velkarune::changelog {

Task<AsyncRwLock::Guard> AsyncRwLock::lock_shared() {
  co_await acquire(false);
  co_return Guard(this, false);
}

Task<AsyncRwLock::Guard> AsyncRwLock::lock() {
  co_await acquire(true);
  co_return Guard(this, true);
}

Task<void> AsyncRwLock::acquire(bool exclusive) {
  {
    std::lock_guard lock(mutex_);
    // A reader also queues behind waiting tasks, even while other readers hold the lock.
    if (waiters_.empty() && !writer_ && (!exclusive || readers_ == 0)) {
      if (exclusive) writer_ = true;
      else ++readers_;
      co_return;
    }
  }
  auto resume_on = co_await asio::this_coro::executor;
  // Named, not a temporary of the co_await: it captures the executor by value (see runtime.h).
  auto park = [this, exclusive, resume_on](auto handler) {
    // std::function needs a copyable callable and the handler can only be moved, hence the shared
    // pointer.
    auto shared = std::make_shared<decltype(handler)>(std::move(handler));
    std::deque<std::function<void()>> ready;
    {
      std::lock_guard lock(mutex_);
      waiters_.push_back({exclusive, [shared, resume_on] { asio::post(resume_on, std::move(*shared)); }});
      // The holders may have left between the first look and now.
      ready = grant_waiting_locked();
    }
    for (auto& resume : ready) resume();
  };
  co_await asio::async_initiate<const asio::use_awaitable_t<>, void()>(std::move(park), asio::use_awaitable);
}

void AsyncRwLock::release(bool exclusive) {
  std::deque<std::function<void()>> ready;
  {
    std::lock_guard lock(mutex_);
    if (exclusive) writer_ = false;
    else --readers_;
    ready = grant_waiting_locked();
  }
  for (auto& resume : ready) resume();
}

std::deque<std::function<void()>> AsyncRwLock::grant_waiting_locked() {
  std::deque<std::function<void()>> ready;
  // With reader, reader, writer queued on a free lock, both readers are granted and the writer
  // stays, as readers_ is then 2.
  while (!waiters_.empty() && !writer_) {
    Waiter& next = waiters_.front();
    if (next.exclusive) {
      if (readers_ != 0) break;
      writer_ = true;
    } else {
      ++readers_;
    }
    ready.push_back(std::move(next.resume));
    waiters_.pop_front();
  }
  return ready;
}

}  // namespace velkarune::changelog
