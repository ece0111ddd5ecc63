#pragma once
// Waits for a background effect: polls until the condition holds. The bound only keeps a broken
// test from hanging; a loaded 2-core box must never reach it, so it is generous.

#include <chrono>
#include <thread>

namespace velkarune::testing {

template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds bound = std::chrono::seconds(60)) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace velkarune::testing
