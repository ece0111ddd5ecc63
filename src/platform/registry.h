#pragma once
// The per-user registry that the game client reads its launch options from: keys below
// HKEY_CURRENT_USER holding named, typed values, as the Windows registry models them. Key paths
// are backslash-separated; key and value names compare without regard to letter case and keep the
// spelling they were first created with. Creating a key creates its missing parents.
//
// The Linux backend keeps the hive in one JSON file of the user's own (mode 0600, replaced
// atomically on every write, so the client never reads half a value). It serves only a native
// game where no Wine is installed; a Wine prefix's registry is written by the Wine helper
// (wine_helper.h).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace velkarune::platform {

enum class RegistryType { String, Binary };  // REG_SZ, REG_BINARY

struct RegistryValue {
  RegistryType type = RegistryType::Binary;
  std::vector<std::uint8_t> data;
  bool operator==(const RegistryValue&) const = default;
};

// A REG_SZ value: the text as UTF-16LE with the terminating zero (invalid UTF-8 becomes U+FFFD).
RegistryValue registry_string(std::string_view utf8);
RegistryValue registry_binary(std::vector<std::uint8_t> bytes);

// An open key; errors are the backend's text of the failure.
class RegistryKey {
 public:
  virtual ~RegistryKey() = default;
  virtual Result<void, std::string> set_value(std::string_view name,
                                              const RegistryValue& value) = 0;
};

class Registry {
 public:
  virtual ~Registry() = default;
  // Opens the key below HKEY_CURRENT_USER, creating it and its parents when missing.
  virtual Result<std::unique_ptr<RegistryKey>, std::string> create_key(std::string_view path) = 0;
  // The value; none when the key or the value does not exist.
  virtual Result<std::optional<RegistryValue>, std::string> read_value(std::string_view path,
                                                                       std::string_view name) = 0;
};

// The file-backed hive. file none: the data folder is unknown and every operation fails.
std::shared_ptr<Registry> make_file_registry(std::optional<std::filesystem::path> file);

// The hive file inside the application-data folder: "registry/HKEY_CURRENT_USER.json".
std::filesystem::path registry_file_in(const std::filesystem::path& data_dir);

}  // namespace velkarune::platform
