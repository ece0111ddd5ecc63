#pragma once
// Runs a coroutine on the runtime's workers and waits for its answer (tests of async bodies).

#include <future>

#include "core/runtime.h"

namespace velkarune::testing {

template <class T>
T run_task(Runtime& runtime, Task<T> task) {
  std::promise<T> done;
  auto result = done.get_future();
  runtime.spawn([](Task<T> inner, std::promise<T>& out) -> Task<void> {
    out.set_value(co_await std::move(inner));
  }(std::move(task), done));
  return result.get();
}

}  // namespace velkarune::testing
