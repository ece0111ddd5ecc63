#pragma once
// Reading the kernel's /proc files, whose content can vanish mid-read: a process that ends while
// its stat file is read makes read() fail with ESRCH.

#include <filesystem>
#include <string>

namespace velkarune::platform {

// The whole file, or what was read before it could be read no further (empty when it cannot be
// opened). Never throws.
std::string read_proc_file(const std::filesystem::path& path);

}  // namespace velkarune::platform
