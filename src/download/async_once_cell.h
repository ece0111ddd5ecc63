#pragma once
// A cell set at most once, by the first creation that succeeds. Concurrent callers wait for the
// one creation that runs (suspending, never blocking a thread); when it fails the next waiter runs
// its own, so a failed creation leaves nothing behind but the empty cell.

#include <functional>
#include <memory>
#include <mutex>

#include "core/async_rw_lock.h"
#include "core/result.h"
#include "core/runtime.h"
#include "download/engine_error.h"

namespace velkarune::download {

template <class T>
class AsyncOnceCell {
 public:
  using Value = std::shared_ptr<T>;
  using Init = std::function<Task<EngineResult<Value>>()>;

  // The value, or null while the cell is empty.
  Value get() const {
    std::lock_guard lock(value_mutex_);
    return value_;
  }

  // The value, created by init when the cell is empty. init outlives the call (the caller awaits).
  Task<EngineResult<Value>> get_or_try_init(const Init& init) {
    if (auto value = get()) co_return value;
    auto creating = co_await creation_.write();
    if (auto value = get()) co_return value;
    auto created = co_await init();
    if (!created) co_return std::move(created).error();
    {
      std::lock_guard lock(value_mutex_);
      value_ = *created;
    }
    co_return std::move(*created);
  }

 private:
  mutable std::mutex value_mutex_;
  Value value_;
  AsyncRwLock creation_;  // its exclusive side: one creation at a time
};

}  // namespace velkarune::download
