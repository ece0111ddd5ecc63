#pragma once
// Starting a download: start_install reads the page's request, begin_install enforces one
// download at a time, records the pending row, registers the download in the active table and
// starts the run task, and the run task picks transfer settings by disk kind, pre-scans the folder,
// orders the content servers, builds the Metalink document and hands it to the agent. From the
// moment the agent answered its GIDs, the monitor carries the download on.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "core/runtime.h"
#include "download/engine_error.h"
#include "download/engine_state.h"
#include "download/manifest.h"
#include "download/url_order.h"
#include "game/variant.h"

namespace velkarune::download {

struct StartPreparation;

struct BeginRequest {
  std::uint32_t game_id = 0;
  std::string install_path;
  std::string language;
  std::string executable;
  Manifest manifest;
  std::vector<std::string> base_urls;
  game::GameVariant variant = game::GameVariant::Live;
  std::optional<std::string> ptr_subfolder;
  std::optional<std::string> ptr_version;
  UrlOrder url_order;  // decided by the command, not read from the pending row
  // The folder's checks, begun by the command while the agent starts; none: the run task does them.
  std::shared_ptr<StartPreparation> prepared;
};

// Registers the download and starts its run task; everything after that is reported through
// "download:progress". Refusals are InvalidInput: "game {} already has a download in progress",
// "another:{}", "manifest is empty", "base_urls is empty".
Task<EngineResult<void>> begin_install(std::shared_ptr<Orchestrator> orchestrator,
                                       BeginRequest request);

// The options object of a hand-over to the agent: the folder and the checking and resuming
// switches, the tries per address, and with a tuner its split and connections per server.
Json transfer_options(const std::string& install_path, std::uint32_t max_tries,
                      const ConcurrencyTuner* tuner);

}  // namespace velkarune::download
