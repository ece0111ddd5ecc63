#pragma once
// The launcher's side of its Windows helper (wine_helper/wine_helper.c): the helper runs under the
// user's Wine in the game's prefix, protects the secret with that prefix's CryptProtectData and
// writes the launch options into the prefix's registry, where the Windows game client reads and
// unprotects them. The request travels on the helper's standard input, never on its command line
// or in a file, and the launcher wipes its copy once sent; the helper answers one report line.
//
// The helper runs with WINEDEBUG=-all, so that no trace channel of the user's Wine copies the
// secret into Wine's output; what Wine writes on standard error is kept only to explain a helper
// that ended without a report.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/launch_options.h"

namespace velkarune::platform {

inline constexpr std::string_view kWineHelperName = "velkarune-wine-helper.exe";
inline constexpr auto kWineHelperLimit =
    std::chrono::minutes(3);  // a first start creates the prefix

// The prefix the game runs in: WINEPREFIX when set and not empty, else Wine's default, ".wine" in
// the home folder; none without either.
std::optional<std::filesystem::path> wine_prefix();

// The helper: VELKARUNE_WINE_HELPER when set, else beside the launcher's executable, else where
// the build put it; none when none of them is a file.
std::optional<std::filesystem::path> find_wine_helper();

struct WineHelperRun {
  std::filesystem::path wine;
  std::filesystem::path prefix;
  std::filesystem::path helper;
  std::chrono::steady_clock::duration limit = kWineHelperLimit;
};

std::shared_ptr<LaunchOptionsWriter> make_wine_launch_options_writer(WineHelperRun run);

}  // namespace velkarune::platform
