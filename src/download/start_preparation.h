#pragma once
// The file-system work of a start that needs no agent: the disk kind of the install folder, and
// the pre-scan of the manifest's entries with the check for links on their way. start_install
// begins it on the blocking pool before it obtains the download service, so that it runs while a
// first start of the agent waits for the agent to answer; the run task then takes each result at
// the point where it would otherwise do that work, under the same time limit. A resume (and the
// restart after a lost agent) has no preparation: its run task does the work in place.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <asio/post.hpp>

#include "core/result.h"
#include "core/runtime.h"
#include "download/engine_error.h"
#include "download/install_scan.h"
#include "download/manifest.h"
#include "download/tuner.h"

namespace velkarune::download {

// One job on the blocking pool whose result is awaited, at most for a limit, by whoever needs it;
// the job goes on past the limit and its late result is dropped with the last share of it.
template <class R>
class BlockingJob {
 public:
  template <class F>
  static std::shared_ptr<BlockingJob> start(Runtime& runtime, F job) {
    auto started = std::make_shared<BlockingJob>();
    asio::post(runtime.blocking_executor(), [started, job = std::move(job)]() mutable {
      Result<R, std::string> value = result_or_exception_text(job);
      std::lock_guard lock(started->mutex_);
      started->value_ = std::move(value);
    });
    return started;
  }

  // The job's value or the text of its failure; none when the limit ran out first. Looks at once,
  // then in short pauses: a job begun early is usually done by the time it is asked for.
  Task<std::optional<Result<R, std::string>>> wait_within(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (value_) co_return std::move(value_);
      }
      if (std::chrono::steady_clock::now() >= end) co_return std::nullopt;
      co_await Runtime::sleep(pause);
      pause = std::min(pause * 2, kLongestPause);
    }
  }

 private:
  static constexpr std::chrono::milliseconds kLongestPause{10};
  std::mutex mutex_;
  std::optional<Result<R, std::string>> value_;
};

// The pre-scan of one folder and the first link on the way to its entries (refuse_link turns it
// into the refusal where the start would check).
struct FolderScan {
  PreScan scan;
  std::optional<std::filesystem::path> link;
};

// The two looks of a FolderScan, each a job of the blocking pool of its own: a big game's scan and
// link check each take a good share of its start, and neither needs the other.
class FolderScanJob {
 public:
  FolderScanJob(std::shared_ptr<BlockingJob<PreScan>> scan,
                std::shared_ptr<BlockingJob<std::optional<std::filesystem::path>>> link)
      : scan_(std::move(scan)), link_(std::move(link)) {}

  // Both results, or the first failure's text; none when the limit ran out first.
  Task<std::optional<Result<FolderScan, std::string>>> wait_within(
      std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    auto scanned = co_await scan_->wait_within(limit);
    if (!scanned) co_return std::nullopt;
    const auto left = std::max(end - std::chrono::steady_clock::now(),
                               std::chrono::steady_clock::duration::zero());
    auto linked =
        co_await link_->wait_within(std::chrono::duration_cast<std::chrono::milliseconds>(left));
    if (!linked) co_return std::nullopt;
    if (!scanned->ok()) co_return Failure{std::move(scanned->error())};
    if (!linked->ok()) co_return Failure{std::move(linked->error())};
    co_return FolderScan{std::move(scanned->value()), std::move(linked->value())};
  }

 private:
  std::shared_ptr<BlockingJob<PreScan>> scan_;
  std::shared_ptr<BlockingJob<std::optional<std::filesystem::path>>> link_;
};

// The pre-scan and the link check of `manifest` below `install_path`. The jobs keep their share of
// the manifest, which may outlive the caller after a time-out.
std::shared_ptr<FolderScanJob> start_folder_scan(Runtime& runtime,
                                                 std::filesystem::path install_path,
                                                 std::shared_ptr<const Manifest> manifest);

// The disk kind of the folder (Unknown when it cannot be told).
std::shared_ptr<BlockingJob<DiskKind>> start_disk_kind(Runtime& runtime,
                                                       std::filesystem::path install_path);

struct StartPreparation {
  std::shared_ptr<BlockingJob<DiskKind>> disk;
  std::shared_ptr<FolderScanJob> folder;
};

// Both jobs begun for a start into `install_path`. The scan reads the entries' paths only, so it
// takes a copy of them alone: the request keeps its manifest.
std::shared_ptr<StartPreparation> begin_start_preparation(Runtime& runtime,
                                                          const std::string& install_path,
                                                          const Manifest& manifest);

}  // namespace velkarune::download
