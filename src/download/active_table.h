#pragma once
// The active-download table: one in-memory entry per game whose download is in progress, from the
// moment a start is accepted until the monitor hands the finished download to finalisation, a
// cancel removes it, or the run task or the monitor gives it up. It decides which game is
// downloading (one at a time), what the monitor polls, and what pause, resume, cancel and the
// listing see.
//
// The map sits behind one asynchronous reader-writer lock. Users take it for map work only and
// release it before any agent call, store access, file work or event:
//
//   {
//     auto downloads = co_await table.write();
//     if (auto* entry = downloads.find(game_id)) entry->verify_target = count;
//   }  // released here

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/async_rw_lock.h"
#include "core/runtime.h"
#include "download/manifest.h"
#include "download/speed_meter.h"
#include "download/tuner_state.h"
#include "game/variant.h"

namespace velkarune::download {

// One start of a download, shared by its entry and its run task. The entry's run tells the run
// task whether the entry it finds is still its own (a cancel and a new start may have replaced it),
// and a cancel during the scan phase leaves here what must be cleaned up once the agent's late
// transfers of this start are removed.
struct DownloadRun {
  std::mutex mutex;
  std::function<void()> late_cleanup;  // blocking file work; set by a cancel that deletes files
};

struct ActiveDownload {
  std::string install_path;  // the folder the agent downloads into (a PTR's own folder)
  std::string language;
  std::string executable;
  // The agent's download ids of the game's files, in manifest order; empty in the scan phase
  // (before the Metalink was handed over).
  std::vector<std::string> gids;
  std::vector<std::string> zip_files;  // manifest paths ending in ".zip", in manifest order
  std::vector<std::string> base_urls;  // in the order offered to the agent
  std::optional<std::string> ptr_subfolder;
  std::optional<std::string> ptr_version;
  std::optional<ConcurrencyTuner> tuner;  // absent: no tuning for this download
  std::chrono::steady_clock::time_point started_at;
  std::map<std::string, ManifestEntry> gid_files;    // GID -> the file it downloads
  std::map<std::string, std::uint8_t> retry_counts;  // manifest path -> per-file retries so far
  // Failed files waiting out the pause before their re-issue, GID -> when it is due.
  std::map<std::string, std::chrono::steady_clock::time_point, std::less<>> reissue_due;
  // Files the agent reported complete, GID -> completed length. A finished file's record never
  // changes, so the monitor stops asking for it (a poll of a big game would mostly repeat them).
  std::map<std::string, std::uint64_t, std::less<>> complete_files;
  std::uint64_t complete_files_bytes = 0;  // complete_files' lengths summed
  SpeedMeter speed;  // the speed shown, from how the files' completed lengths grow
  std::uint64_t total_bytes = 0;
  // The completed bytes shown (see evaluation.h).
  std::uint64_t completed_bytes = 0;
  std::uint32_t game_id = 0;
  std::uint32_t total_files = 0;
  std::uint32_t verify_target = 0;  // entries the pre-scan found on disk; 0 when unknown
  bool verifying = true;            // the agent is still checking files already on disk
  bool verify_finished = false;  // verifying has gone from set to clear once; never cleared again
  game::GameVariant variant = game::GameVariant::Live;
  std::shared_ptr<DownloadRun> run;  // never null in the table
};

// What a start hands over when it registers a download.
struct ActiveRegistration {
  std::uint32_t game_id = 0;
  std::string install_path;
  std::string language;
  std::string executable;
  game::GameVariant variant = game::GameVariant::Live;
  std::optional<std::string> ptr_subfolder;
  std::optional<std::string> ptr_version;
  std::uint64_t previous_completed_bytes = 0;  // the pending row's last_completed_bytes, else 0
};

// The entry as a start registers it: scan phase (no GIDs, lists and maps empty, no tuner),
// verifying set, totals computed from the manifest, started now.
ActiveDownload registered_download(
    ActiveRegistration registration, const Manifest& manifest,
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

class ActiveDownloads {
 public:
  using Map = std::unordered_map<std::uint32_t, ActiveDownload>;

  // The map under one side of the lock; the lock is held while the view lives (or until release).
  template <class M>
  class View {
   public:
    M& map() const { return *map_; }
    M* operator->() const { return map_; }
    // The game's entry, or null.
    auto* find(std::uint32_t game_id) const {
      auto it = map_->find(game_id);
      return it == map_->end() ? nullptr : &it->second;
    }
    void release() {
      guard_.release();
      map_ = nullptr;
    }

   private:
    friend class ActiveDownloads;
    View(AsyncRwLock::Guard guard, M* map) : guard_(std::move(guard)), map_(map) {}
    AsyncRwLock::Guard guard_;
    M* map_;
  };
  using ReadView = View<const Map>;
  using WriteView = View<Map>;

  // Shared side: lookups, iteration, copies.
  Task<ReadView> read();
  // Exclusive side: insert, replace, remove, change fields in place.
  Task<WriteView> write();

 private:
  AsyncRwLock lock_;
  Map map_;
};

}  // namespace velkarune::download
