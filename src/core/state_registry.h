#pragma once
// The type-keyed registry of shared state objects. setup_app registers each object once; they live
// for the whole process and are shared by reference. A state type names its full path, which the
// refusal and time-out texts show:
//   struct AuthService { static constexpr std::string_view kStatePath =
//       "velkarune_launcher_lib::auth::service::AuthService"; ... };

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>

#include <fmt/format.h>

#include "core/result.h"
#include "core/runtime.h"

namespace velkarune {

template <class T>
concept StateObject = requires {
  { T::kStatePath } -> std::convertible_to<std::string_view>;
};

class StateRegistry {
 public:
  // Registers the object; false (and nothing changes) when one of that type exists already.
  template <StateObject T>
  bool manage(std::shared_ptr<T> object) {
    std::lock_guard lock(mutex_);
    if (!objects_.try_emplace(std::type_index(typeid(T)), object).second) return false;
    by_path_.emplace(std::string(T::kStatePath), std::move(object));
    return true;
  }

  // True when an object with that full type path is registered (the dispatcher's state check).
  bool has_path(std::string_view path) const {
    std::lock_guard lock(mutex_);
    return by_path_.find(path) != by_path_.end();
  }

  // The registered object, or null.
  template <StateObject T>
  std::shared_ptr<T> get() const {
    std::lock_guard lock(mutex_);
    auto it = objects_.find(std::type_index(typeid(T)));
    if (it == objects_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> objects_;
  std::map<std::string, std::shared_ptr<void>, std::less<>> by_path_;
};

inline constexpr auto kStatePollInterval = std::chrono::milliseconds(20);
inline constexpr auto kStateWaitLimit = std::chrono::milliseconds(10'000);

// Looks the object up at once and then every 20 ms until it appears; after the limit fails with
// Internal "state {} not managed within {}ms". Sleeps between looks, never blocking a thread.
template <StateObject T>
Task<Result<std::shared_ptr<T>>> wait_for_state(const StateRegistry& registry,
                                                std::chrono::milliseconds limit = kStateWaitLimit) {
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    if (auto object = registry.get<T>()) co_return object;
    if (std::chrono::steady_clock::now() - start >= limit) {
      co_return AppError::internal(
          fmt::format("state {} not managed within {}ms", T::kStatePath, limit.count()));
    }
    co_await Runtime::sleep(kStatePollInterval);
  }
}

}  // namespace velkarune
