#include "download/handover.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "core/logging.h"
#include "download/agent_downloads.h"
#include "download/download_error.h"
#include "download/metalink.h"

namespace velkarune::download {
namespace {

constexpr std::string_view kTarget = "velkarune_launcher_lib::download::orchestrator";

// The files [start, start + count) of the manifest and their names, as a manifest of their own.
struct Part {
  Manifest manifest;
  std::vector<std::string> names;
};

Part part_of(const Manifest& manifest, const std::vector<std::string>& names, std::size_t start,
             std::size_t count) {
  Part part;
  part.manifest.assign(manifest.begin() + static_cast<std::ptrdiff_t>(start),
                       manifest.begin() + static_cast<std::ptrdiff_t>(start + count));
  for (std::size_t i = start; i < std::min(start + count, names.size()); ++i)
    part.names.push_back(names[i]);
  return part;
}

Task<EngineResult<std::vector<std::string>>> add_one(const Aria2Client& client,
                                                     const MetalinkDocument& document,
                                                     const Json& options) {
  auto added = co_await aria2_add_metalink(client, document, options);
  if (added && added->empty())
    co_return EngineError::internal("aria2.addMetalink returned no GIDs");
  co_return added;
}

}  // namespace

Task<EngineResult<std::vector<std::string>>> hand_over_manifest(
    const Aria2Client& client, const Manifest& manifest, const std::vector<std::string>& file_names,
    const std::vector<std::string>& base_urls, const Json& options) {
  const std::size_t request_limit = client.request_limit;
  auto fits = [&](const MetalinkDocument& document) {
    return add_metalink_request_size(client, document.base64_size(), options) <= request_limit;
  };
  std::size_t whole_size = 0;
  {
    auto whole = MetalinkDocument::prepare(manifest, file_names, base_urls, kChunkSizeBytes);
    if (!whole) co_return std::move(whole).error();
    if (fits(*whole)) co_return co_await add_one(client, *whole, options);
    whole_size = whole->base64_size();
    log::info(kTarget, "hand-over: the document passes the agent's request limit, sent in parts",
              {log::field("files", static_cast<std::uint64_t>(manifest.size())),
               log::field("bytes", static_cast<std::uint64_t>(whole_size))});
  }
  // A first guess from the whole document's mean file; a part that does not fit is halved.
  const std::size_t room =
      request_limit - std::min(request_limit, add_metalink_request_size(client, 0, options));
  const std::size_t mean = whole_size / std::max<std::size_t>(manifest.size(), 1) + 1;
  std::size_t count = std::max<std::size_t>(1, room / mean * 9 / 10);

  std::vector<std::string> gids;
  gids.reserve(manifest.size());
  std::optional<EngineError> failure;
  for (std::size_t start = 0; start < manifest.size() && !failure;) {
    std::size_t length = std::min(count, manifest.size() - start);
    for (;;) {
      Part part = part_of(manifest, file_names, start, length);
      auto document =
          MetalinkDocument::prepare(part.manifest, part.names, base_urls, kChunkSizeBytes);
      if (!document) {
        failure = std::move(document).error();
        break;
      }
      if (!fits(*document)) {
        if (length > 1) {
          length /= 2;
          count = length;
          continue;
        }
        failure = EngineError::of(DownloadError::with_raw(
            DownloadErrorCode::Unknown,
            fmt::format("the hand-over of {} needs a request of {} bytes, over the download "
                        "agent's limit of {} bytes",
                        manifest[start].path,
                        add_metalink_request_size(client, document->base64_size(), options),
                        request_limit)));
        break;
      }
      auto added = co_await add_one(client, *document, options);
      if (!added) {
        failure = std::move(added).error();
        break;
      }
      gids.insert(gids.end(), added->begin(), added->end());
      start += length;
      break;
    }
  }
  if (failure) {
    if (!gids.empty()) {
      auto removed = co_await remove_agent_downloads(client, std::move(gids));
      if (!removed) {
        log::warn(kTarget, fmt::format("hand-over: could not take the parts already handed over "
                                       "out of the agent: {}",
                                       display_text(removed.error())));
      }
    }
    co_return std::move(*failure);
  }
  co_return gids;
}

}  // namespace velkarune::download
