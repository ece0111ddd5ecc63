/*
 * Hands a manifest to the agent as one Metalink request when it fits the agent's request limit,
 * and otherwise as several requests in manifest order whose GIDs are joined into one list. While
 * one part is being posted, the next is written on the blocking pool. The caller gets the GIDs of
 * all parts or an error, never a partial list: after a failure the parts already accepted are
 * taken out of the agent again.
 */
#include "download/handover.h"

#include <algorithm>
#include <optional>
#include <utility>

#include <fmt/format.h>
#include <asio/experimental/awaitable_operators.hpp>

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

// The range must lie within the manifest, but the name list may be shorter: start 4 and count 3
// with 5 names give three files and one name.
Part part_of(const Manifest& manifest, const std::vector<std::string>& names, std::size_t start,
             std::size_t count) {
  Part part;
  part.manifest.assign(manifest.begin() + static_cast<std::ptrdiff_t>(start),
                       manifest.begin() + static_cast<std::ptrdiff_t>(start + count));
  for (std::size_t i = start; i < std::min(start + count, names.size()); ++i)
    part.names.push_back(names[i]);
  return part;
}

// One part's request: the files from start, as many of count as fit (halved until they do).
struct PartRequest {
  std::size_t length = 0;
  std::string body;
};

// Builds the largest part it finds by halving, and returns how many files went in so that the
// caller knows where the next part begins. start must be below the manifest's size, as the
// subtraction is unsigned.
template <class Fits>
EngineResult<PartRequest> part_request(const Aria2Client& client, const Manifest& manifest,
                                       const std::vector<std::string>& file_names,
                                       const std::vector<std::string>& base_urls,
                                       const Json& options, std::size_t start, std::size_t count,
                                       const Fits& fits) {
  // The last part is cut to what is left: 10 files, start 8 and count 4 give 2.
  std::size_t length = std::min(count, manifest.size() - start);
  for (;;) {
    Part part = part_of(manifest, file_names, start, length);
    auto document =
        MetalinkDocument::prepare(part.manifest, part.names, base_urls, kChunkSizeBytes);
    if (!document) return std::move(document).error();
    if (fits(*document)) return PartRequest{length, add_metalink_body(client, *document, options)};
    if (length > 1) {
      // A count of 100 goes to 50, 25, 12, 6, 3 and 1, so the loop ends after a few tries.
      length /= 2;
      continue;
    }
    // A single file cannot be split further, so its own document is over the limit and the
    // hand-over fails, naming the file and both sizes.
    return EngineError::of(DownloadError::with_raw(
        DownloadErrorCode::Unknown,
        fmt::format("the hand-over of {} needs a request of {} bytes, over the download "
                    "agent's limit of {} bytes",
                    manifest[start].path,
                    add_metalink_request_size(client, document->base64_size(), options),
                    client.request_limit)));
  }
}

// Turns a success without GIDs into an error, since such a download could be neither followed nor
// removed. Errors pass through as they are.
EngineResult<std::vector<std::string>> checked(EngineResult<std::vector<std::string>> added) {
  if (added && added->empty()) return EngineError::internal("aria2.addMetalink returned no GIDs");
  return added;
}

}  // namespace

Task<EngineResult<std::vector<std::string>>> hand_over_manifest(
    Runtime& runtime, const Aria2Client& client, const Manifest& manifest,
    const std::vector<std::string>& file_names, const std::vector<std::string>& base_urls,
    const Json& options) {
  const std::size_t request_limit = client.request_limit;
  // Works from the encoded size, so the body need not be built just to be measured. A request of
  // exactly the limit still fits.
  auto fits = [&](const MetalinkDocument& document) {
    return add_metalink_request_size(client, document.base64_size(), options) <= request_limit;
  };
  std::size_t whole_size = 0;
  {
    auto whole = MetalinkDocument::prepare(manifest, file_names, base_urls, kChunkSizeBytes);
    if (!whole) co_return std::move(whole).error();
    if (fits(*whole)) co_return checked(co_await aria2_add_metalink(client, *whole, options));
    whole_size = whole->base64_size();
    log::info(kTarget, "hand-over: the document passes the agent's request limit, sent in parts",
              {log::field("files", static_cast<std::uint64_t>(manifest.size())),
               log::field("bytes", static_cast<std::uint64_t>(whole_size))});
  }
  // A first guess from the whole document's mean file; a part that does not fit is halved.
  const std::size_t room =
      request_limit - std::min(request_limit, add_metalink_request_size(client, 0, options));
  // Adding 1 rounds the mean up and keeps the divisor below from being zero.
  const std::size_t mean = whole_size / std::max<std::size_t>(manifest.size(), 1) + 1;
  // Nine tenths leaves some slack for files above the mean. With room for 1,000,000 bytes and
  // 1,000 files in 4,000,000 bytes, the mean is 4001, 249 files would fit, and the first guess is
  // 224. The guess is at least 1, even when there is no room.
  const std::size_t first_count = std::max<std::size_t>(1, room / mean * 9 / 10);
  auto request_at = [&](std::size_t start, std::size_t count) {
    return part_request(client, manifest, file_names, base_urls, options, start, count, fits);
  };

  // Each part's request is written on the blocking pool while the agent reads the one before.
  using namespace asio::experimental::awaitable_operators;
  std::vector<std::string> gids;
  gids.reserve(manifest.size());
  std::optional<EngineError> failure;
  // The first request has no earlier post to overlap with, so it is written here. From then on
  // next holds the part for the coming turn, or the error of writing it.
  EngineResult<PartRequest> next = request_at(0, first_count);
  for (std::size_t start = 0; !failure;) {
    if (!next) {
      failure = std::move(next).error();
      break;
    }
    PartRequest request = std::move(*next);
    // Uses the length that really fitted, not the count asked for, so no file is skipped or sent
    // twice.
    const std::size_t end = start + request.length;
    const bool last = end >= manifest.size();
    EngineResult<std::vector<std::string>> added = std::vector<std::string>{};
    if (last) {
      added = checked(co_await aria2_post_metalink(client, std::move(request.body)));
    } else {
      // The writing reads the manifest: both are awaited whatever the answer.
      auto writing = runtime.run_blocking([&request_at, end, count = request.length] {
        // The next part asks for as many files as the last one held, so a count halved from 224 to
        // 112 stays at 112 or below. Both numbers are copied because the request's body is moved
        // away while this runs.
        return result_or_exception_text([&] { return request_at(end, count); });
      });
      auto [posted, written] =
          co_await (aria2_post_metalink(client, std::move(request.body)) && std::move(writing));
      added = checked(std::move(posted));
      if (written.ok()) {
        // May hold an error, which is looked at only on the next turn. By then the GIDs of the
        // part just posted are in the list and the removal below covers them.
        next = std::move(written.value());
      } else {
        next = EngineError::internal(fmt::format("hand-over: {}", written.error()));
      }
    }
    if (!added) {
      failure = std::move(added).error();
      break;
    }
    gids.insert(gids.end(), added->begin(), added->end());
    start = end;
    if (last) break;
  }
  if (failure) {
    if (!gids.empty()) {
      // A failed removal is only logged; the caller gets the failure that stopped the hand-over.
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
