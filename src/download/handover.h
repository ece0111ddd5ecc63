#pragma once
// The hand-over of a whole install to the agent: one aria2.addMetalink when the document fits the
// agent's request limit, else one for each part of the manifest, each part as big as fits. A game
// of tens of thousands of files needs a few requests; the agent sees the same files in the same
// order either way.

#include <string>
#include <vector>

#include "core/json.h"
#include "core/runtime.h"
#include "download/agent_client.h"
#include "download/engine_error.h"
#include "download/manifest.h"

namespace velkarune::download {

// The GIDs of the manifest's files in its order. The file names and addresses are as
// MetalinkDocument::prepare takes them. A part that cannot be handed over (the agent refused it,
// or one file's document alone passes the limit, a download error naming the file) ends the
// hand-over, and the parts already handed over are taken out of the agent again. Each part's
// request is written on runtime's blocking pool while the agent reads the part before.
Task<EngineResult<std::vector<std::string>>> hand_over_manifest(
    Runtime& runtime, const Aria2Client& client, const Manifest& manifest,
    const std::vector<std::string>& file_names, const std::vector<std::string>& base_urls,
    const Json& options);

}  // namespace velkarune::download
