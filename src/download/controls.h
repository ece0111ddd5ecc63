#pragma once
// Pause, resume and cancel of a download. The commands talk to the agent only through multicalls
// over the download's GIDs and never change its counters: the monitor's next tick shows what the
// agent then reports. resume_download also restarts a download that is no longer active from its
// pending row (after a restart of the launcher, a failure, or a restart of the agent).
//
// Cancel with "delete files" removes only what the download wrote: the files of its manifest
// entries, their control files and the folders that this leaves empty, the install folder itself
// included. A folder is never removed while it holds anything else (the player's own files, another
// program's, a home folder picked as or below the install folder). Where the folder holds an
// installed game (a repair, a data update, or a folder chosen above an install) its finished files
// are the game's: only the partial ones, those with a control file, go.

#include <cstdint>
#include <memory>

#include "core/result.h"
#include "core/runtime.h"
#include "download/engine_error.h"
#include "download/engine_state.h"
#include "download/url_order.h"

namespace velkarune::download {

// InvalidInput "no active download for game {}" without an entry; the multicall's error.
Task<EngineResult<void>> pause_download(std::shared_ptr<Orchestrator> orchestrator,
                                        std::uint32_t game_id);

// Unpauses an active download, or starts it again from its row through begin_install. Errors:
// Internal "read pending store: {}", InvalidInput "no pending download for game {}", the refusals
// of begin_install, the multicall's error. A game being finalised is refused as in progress.
// url_order applies only to a restart from the row.
Task<EngineResult<void>> resume_download(std::shared_ptr<Orchestrator> orchestrator,
                                         std::uint32_t game_id, UrlOrder url_order);

// Stops the download for good, forgets it and, when asked, deletes what it wrote. Only the agent's
// refusal to remove the transfers is an error; a game being finalised is left alone.
Task<EngineResult<void>> cancel_download(std::shared_ptr<Orchestrator> orchestrator,
                                         std::uint32_t game_id, bool delete_files);

}  // namespace velkarune::download
