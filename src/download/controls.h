#pragma once
// Pause, resume and cancel of a download. The commands talk to the agent only through multicalls
// over the download's GIDs and never change its counters: the monitor's next tick shows what the
// agent then reports. resume_download also restarts a download that is no longer active from its
// pending row (after a restart of the launcher, a failure, or a restart of the agent).
//
// Cancel with "delete files" removes the whole folder only for a fresh install. A folder that holds
// an installed game (a repair, a data update, or a folder chosen above an install) loses only what
// this download wrote: the partial files of its manifest entries and their control files.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "core/result.h"
#include "core/runtime.h"
#include "download/manifest.h"
#include "download/service.h"

namespace velkarune::download {

// InvalidInput "no active download for game {}" without an entry; the multicall's error.
Task<Result<void>> pause_download(std::shared_ptr<Orchestrator> orchestrator, std::uint32_t game_id);

// Unpauses an active download, or starts it again from its row through begin_install. Errors:
// Internal "read pending store: {}", InvalidInput "no pending download for game {}", the refusals of
// begin_install, the multicall's error. A game being finalised is refused as in progress.
Task<Result<void>> resume_download(std::shared_ptr<Orchestrator> orchestrator, std::uint32_t game_id);

// Stops the download for good, forgets it and, when asked, deletes what it wrote. Only the agent's
// refusal to remove the transfers is an error; a game being finalised is left alone.
Task<Result<void>> cancel_download(std::shared_ptr<Orchestrator> orchestrator, std::uint32_t game_id, bool delete_files);

// What a cancel deletes: the whole folder, or only the download's partial files and their
// control files.
struct WipePlan {
  std::filesystem::path folder;
  bool whole_folder = true;
  Manifest manifest;
};

struct WipeOutcome {
  enum class Kind { Wiped, NotFound, Failed } kind = Kind::Wiped;
  std::string error;
  std::size_t partial_files = 0;  // files removed when only partial files were wiped
};

// Blocking. whole_folder stays set only when no recorded install folder (a live one, or a PTR
// inside one) is the folder itself or lies below it, and the folder is neither a root nor the
// home folder.
WipePlan plan_wipe(StoreRegistry& stores, const std::filesystem::path& folder, Manifest manifest);

// Blocking.
WipeOutcome run_wipe(const WipePlan& plan);

}  // namespace velkarune::download
