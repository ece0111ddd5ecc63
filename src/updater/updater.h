#pragma once
// The launcher's own updater: asks the release endpoint what is published, offers a newer version
// whose signature names it and this platform (updater/signed_release.h), downloads the offered
// build beside the launcher's executable, checks its minisign signature and only then puts it in
// place of that executable.
//
// Threads: check, download and install block, so callers run them off the main thread. One
// download runs at a time; the table of offered updates is shared under a lock.
//
// The shell drives it through this interface only (shell/updater_operations.h), so the window
// shell needs neither libcurl nor libsodium; the launcher builds the real one at start.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/json.h"
#include "core/result.h"
#include "updater/release_description.h"
#include "updater/settings.h"
#include "updater/transport.h"

namespace velkarune::updater {

struct OfferedUpdate {
  std::int64_t rid = 0;
  std::string current_version;
  ReleaseDescription release;
};

// Receives each download event in the page's form: {"event": "Started", "data": {"contentLength"}},
// {"event": "Progress", "data": {"chunkLength"}}, {"event": "Finished"}.
using DownloadEvents = std::function<void(const OrderedJson& event)>;

struct UpdaterOptions {
  UpdaterSettings settings;
  std::string current_version;
  std::filesystem::path executable;  // the file to replace
  std::string platform = update_platform();
  // Progress events are gathered until this many bytes are pending (or a tenth of a second passed).
  std::size_t progress_bytes = 64 * 1024;
};

class Updater {
 public:
  virtual ~Updater() = default;
  // Asks the endpoints in order (the first that answers decides). None when nothing is published,
  // the published version is the running one, or its signature does not name it, this platform
  // and a version newer than the running one (a WARN says which); an offer keeps a new rid.
  virtual Result<std::optional<OfferedUpdate>, std::string> check() = 0;
  // Downloads and verifies the offered update and keeps it staged beside the executable.
  virtual Result<void, std::string> download(std::int64_t rid, const DownloadEvents& events) = 0;
  // Installs the staged file of a downloaded update.
  virtual Result<void, std::string> install(std::int64_t rid) = 0;
  virtual Result<void, std::string> download_and_install(std::int64_t rid,
                                                         const DownloadEvents& events) = 0;
  // Ends a running check or download (the process is exiting); later ones fail at once.
  virtual void cancel() = 0;
};

std::shared_ptr<Updater> make_updater(UpdaterOptions options,
                                      std::shared_ptr<UpdateTransport> transport);

}  // namespace velkarune::updater
