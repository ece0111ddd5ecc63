#pragma once
// The one rule by which the launcher finds a program it starts (the agent, Wine, the desktop's URI
// handler): a name holding a "/" is taken as it stands; a bare name is looked up in the folders of
// PATH in order, empty entries skipped so the current folder is never searched, and an unset or
// empty PATH meaning "/usr/local/bin:/usr/bin:/bin". The first regular file this user may run wins.

#include <filesystem>
#include <optional>
#include <string_view>

namespace velkarune::platform {

inline constexpr std::string_view kDefaultSearchPath = "/usr/local/bin:/usr/bin:/bin";

std::optional<std::filesystem::path> find_program(std::string_view name);

// A regular file (after links) that this user may run.
bool is_executable_file(const std::filesystem::path& path);

}  // namespace velkarune::platform
