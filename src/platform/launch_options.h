#pragma once
// Writing a game client's launch options: text values and one secret protected for the user,
// under one key below HKEY_CURRENT_USER. Two backends serve it: the Wine helper, which writes into
// the game's Wine prefix with the prefix's own data protection (wine_helper.h), and the launcher's
// own hive file with AES-GCM, kept for a native game where no Wine is installed.
//
// Every protection runs before the key is opened; values are then written in order and the first
// failure stops, leaving the values before it in place.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/data_protection.h"
#include "platform/registry.h"

namespace velkarune::platform {

struct LaunchOption {
  enum class Kind { Text, Protected };  // REG_SZ; REG_BINARY of the protected bytes
  std::string name;
  Kind kind = Kind::Text;
  std::string data;  // UTF-8 text, or the secret's bytes
};

// Move-only; the secrets are wiped when it goes.
struct LaunchOptionsRequest {
  std::string key_path;
  std::string description;
  std::vector<std::uint8_t> entropy;
  std::vector<LaunchOption> values;

  LaunchOptionsRequest() = default;
  LaunchOptionsRequest(LaunchOptionsRequest&&) = default;
  LaunchOptionsRequest& operator=(LaunchOptionsRequest&&) = default;
  LaunchOptionsRequest(const LaunchOptionsRequest&) = delete;
  LaunchOptionsRequest& operator=(const LaunchOptionsRequest&) = delete;
  ~LaunchOptionsRequest();
};

struct LaunchOptionsFailure {
  enum class Step {
    Unavailable,  // the backend could not run at all (no Wine, no helper, the helper broke)
    Protect,
    CreateKey,
    SetValue,
  };
  Step step = Step::Unavailable;
  std::string value_name;             // SetValue: the value that failed
  std::optional<std::uint32_t> code;  // the Windows error code, when the failure came from Wine
  std::string text;                   // the system's text ("... (os error N)"), or what went wrong
  bool operator==(const LaunchOptionsFailure&) const = default;
};

// Blocking: runs a helper process or talks to the Secret Service.
class LaunchOptionsWriter {
 public:
  virtual ~LaunchOptionsWriter() = default;
  // Gets ready for the write that follows (the Wine helper starts, while the caller waits for the
  // secret), so that write() pays less. A writer dropped without its write undoes it.
  virtual void prepare() {}
  virtual Result<void, LaunchOptionsFailure> write(const LaunchOptionsRequest& request) = 0;
};

// The hive file and AES-GCM: the protected bytes are the protector's blob.
std::shared_ptr<LaunchOptionsWriter> make_file_launch_options_writer(
    std::shared_ptr<Registry> registry, std::shared_ptr<DataProtector> protector);

}  // namespace velkarune::platform
