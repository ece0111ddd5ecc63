#pragma once
// The steps behind shell/single_instance.h, for shell/single_instance.cpp and its tests only;
// other modules use shell/single_instance.h.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "shell/single_instance.h"

namespace velkarune::shell {

// The hand-over message and its reading: the activation's fields
// ("XDG_ACTIVATION_TOKEN=..." and "DESKTOP_STARTUP_ID=...", each only when set), the working
// folder, then each argument, every one ended by a NUL. An older start sends no activation
// fields; its first field, the folder, is absolute or empty, which no activation field is.
std::string encode_hand_over(const SecondStart& start);
std::optional<SecondStart> decode_hand_over(std::string_view message);

// The folder of the lock and socket, created when it is the /tmp fallback.
Result<std::filesystem::path, std::string> single_instance_dir(const std::string& identifier);

}  // namespace velkarune::shell
