#pragma once
// Where the updater asks for releases and the key that signs them; part of the application context.

#include <string>
#include <vector>

namespace velkarune::updater {

struct UpdaterSettings {
  std::vector<std::string> endpoints;  // {"https://<api host>/launcher/latest"}
  std::string pubkey;                  // base64 of the two-line minisign public-key file
  std::string install_mode = "quiet";  // "windows": {"installMode": ...}
};

}  // namespace velkarune::updater
