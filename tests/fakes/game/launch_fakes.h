#pragma once
// Stand-ins for the operating-system services of a game launch, and helpers around the stand-in
// game program (standin_game.cpp): a game folder with the program under a chosen name, its
// behaviour file and the records of its starts.

#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "game/launch_tracker.h"
#include "platform/data_protection.h"
#include "platform/game_process.h"
#include "platform/registry.h"
#include "platform/window_list.h"

namespace velkarune::testing {

// The real posix_spawn, with scripted failures first and every request recorded.
class ScriptedProcessControl : public platform::ProcessControl {
 public:
  Result<platform::ChildProcess, platform::SpawnError> spawn(
      const platform::SpawnRequest& request) override {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    if (!spawn_failures_.empty()) {
      const int code = spawn_failures_.front();
      spawn_failures_.pop_front();
      return platform::SpawnError{code, "scripted failure (os error " + std::to_string(code) + ")"};
    }
    return real_->spawn(request);
  }
  Result<platform::ProcessWatch, std::string> open(int pid) override {
    if (open_refused) return Failure{std::string("Operation not permitted (os error 1)")};
    return real_->open(pid);
  }
  std::optional<std::filesystem::path> find_wine() override { return wine; }

  void fail_next_spawn(int code) {
    std::lock_guard lock(mutex_);
    spawn_failures_.push_back(code);
  }
  std::vector<platform::SpawnRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  std::atomic<bool> open_refused{false};
  std::optional<std::filesystem::path> wine;

 private:
  std::shared_ptr<platform::ProcessControl> real_ = platform::make_posix_process_control();
  mutable std::mutex mutex_;
  std::deque<int> spawn_failures_;
  std::vector<platform::SpawnRequest> requests_;
};

class FixedKeySource : public platform::KeySource {
 public:
  explicit FixedKeySource(std::uint8_t fill = 0x42) { key_.fill(fill); }
  Result<platform::ProtectionKey, std::string> key() override {
    if (failure) return Failure{*failure};
    return platform::ProtectionKey(key_);
  }
  std::optional<std::string> failure;

 private:
  std::array<std::uint8_t, 32> key_{};
};

// A registry over another one whose chosen operation fails.
class FailingRegistry : public platform::Registry {
 public:
  FailingRegistry(std::shared_ptr<platform::Registry> inner, std::string fail_value)
      : inner_(std::move(inner)), fail_value_(std::move(fail_value)) {}

  Result<std::unique_ptr<platform::RegistryKey>, std::string> create_key(
      std::string_view path) override {
    if (fail_value_.empty()) return Failure{std::string("Permission denied (os error 13)")};
    auto key = inner_->create_key(path);
    if (!key) return Failure{key.error()};
    return std::unique_ptr<platform::RegistryKey>(
        std::make_unique<Key>(std::move(*key), fail_value_));
  }
  Result<std::optional<platform::RegistryValue>, std::string> read_value(
      std::string_view path, std::string_view name) override {
    return inner_->read_value(path, name);
  }

 private:
  struct Key : platform::RegistryKey {
    Key(std::unique_ptr<platform::RegistryKey> wrapped, std::string failing)
        : inner(std::move(wrapped)), fail(std::move(failing)) {}
    Result<void, std::string> set_value(std::string_view name,
                                        const platform::RegistryValue& value) override {
      if (name == fail) return Failure{std::string("No space left on device (os error 28)")};
      return inner->set_value(name, value);
    }
    std::unique_ptr<platform::RegistryKey> inner;
    std::string fail;
  };
  std::shared_ptr<platform::Registry> inner_;
  std::string fail_value_;  // empty: create_key fails
};

// Answers the scripted window snapshots in turn, the last one again once they run out.
class ScriptedWindowList : public platform::WindowList {
 public:
  explicit ScriptedWindowList(std::vector<std::vector<platform::TopLevelWindow>> snapshots)
      : snapshots_(std::move(snapshots)) {}
  Result<std::vector<platform::TopLevelWindow>, std::string> top_level_windows() override {
    std::lock_guard lock(mutex_);
    ++queries;
    if (snapshots_.empty()) return std::vector<platform::TopLevelWindow>{};
    auto out = snapshots_.front();
    if (snapshots_.size() > 1) snapshots_.erase(snapshots_.begin());
    return out;
  }
  std::atomic<int> queries{0};

 private:
  std::mutex mutex_;
  std::vector<std::vector<platform::TopLevelWindow>> snapshots_;
};

// A steady clock that moves only when the watcher sleeps.
struct ManualClock {
  std::chrono::steady_clock::time_point now{};
  std::vector<std::chrono::steady_clock::duration> sleeps;
  std::mutex mutex;

  void install(game::LaunchPlatform& platform) {
    platform.now = [this] {
      std::lock_guard lock(mutex);
      return now;
    };
    platform.sleep = [this](std::chrono::steady_clock::duration d) -> Task<void> {
      {
        std::lock_guard lock(mutex);
        now += d;
        sleeps.push_back(d);
      }
      co_return;
    };
  }
};

// A game folder holding the stand-in program under the given name.
inline std::filesystem::path install_standin(const std::filesystem::path& folder,
                                             const std::string& name) {
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(VELKARUNE_STANDIN_GAME, folder / name,
                             std::filesystem::copy_options::overwrite_existing);
  return folder / name;
}

// The behaviour file of standin_game.cpp.
inline void configure_standin(const std::filesystem::path& folder, const std::string& lines) {
  std::ofstream(folder / "standin.conf") << lines;
}

// A stand-in Wine (a script named "wine" in folder). Run with the helper as its program it records
// its arguments, WINEPREFIX, WINEDEBUG and its whole input in <folder>/helper-request, prints
// <folder>/helper-report ("ok" at first) and ends with the status in <folder>/helper-exit (0 when
// absent); any other run is the stand-in game started under the name "wine".
inline std::filesystem::path install_fake_wine(const std::filesystem::path& folder,
                                               const std::filesystem::path& helper) {
  std::filesystem::create_directories(folder);
  const auto wine = folder / "wine";
  const std::string dir = folder.string();
  std::ofstream(wine) << "#!/bin/bash\n"
                      << "if [ \"$1\" = '" << helper.string() << "' ]; then\n"
                      << "  { echo \"argv=$*\"; echo \"WINEPREFIX=$WINEPREFIX\"; echo "
                         "\"WINEDEBUG=$WINEDEBUG\"; cat; } > '"
                      << dir << "/helper-request'\n"
                      << "  cat '" << dir << "/helper-report'\n"
                      << "  exit $(cat '" << dir << "/helper-exit' 2>/dev/null || echo 0)\n"
                      << "fi\n"
                      << "exec -a \"$0\" '" << VELKARUNE_STANDIN_GAME << "' \"$@\"\n";
  std::filesystem::permissions(wine, std::filesystem::perms::owner_all);
  std::ofstream(folder / "helper-report") << "ok\n";
  return wine;
}

inline void stop_standins(const std::filesystem::path& folder) {
  std::ofstream(folder / "standin.stop") << "stop";
}

// The start records in the folder, waiting up to 20 s for count of them.
inline std::vector<nlohmann::json> standin_launches(const std::filesystem::path& folder,
                                                    std::size_t count = 1) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    std::vector<nlohmann::json> out;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder / "standin-launches", ec)) {
      if (entry.path().extension() != ".json") continue;
      std::ifstream in(entry.path());
      out.push_back(nlohmann::json::parse(in, nullptr, false));
    }
    if (out.size() >= count || std::chrono::steady_clock::now() > deadline) return out;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace velkarune::testing
