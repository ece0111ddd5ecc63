/*
 * Takes an update from the check to the replaced executable. check walks the endpoints and files
 * an offer in a table under a new rid; download finds the offer by that rid, streams it into a
 * staged file, verifies it and stores it in the same entry; install takes it from there. The mutex
 * guards the table, the rid counter and the downloading flag, and is held for these short accesses
 * only, never across network or file work. The cancel flag is atomic and is never cleared, so one
 * cancel also ends later checks and downloads.
 */
#include "updater/updater.h"

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "build_values.h"
#include "core/logging.h"
#include "updater/executable_replacement.h"
#include "updater/minisign.h"
#include "updater/signed_release.h"
#include "updater/version_comparator.h"

namespace velkarune::updater {
namespace {

constexpr std::string_view kTarget = "velkarune_launcher_lib::updater::updater";
// Longest wait before pending bytes are reported although they are few. It is tested only when
// bytes arrive, so a stalled download sends no events.
constexpr auto kProgressInterval = std::chrono::milliseconds(100);

// ---- Streaming into the staged file -----------------------------------------------------------

OrderedJson download_event(const char* name, std::optional<OrderedJson> data = std::nullopt) {
  OrderedJson event = {{"event", name}};
  // Without data the key is left out, as for "Finished".
  if (data) event["data"] = std::move(*data);
  return event;
}

// Writes one download to the staged file and reports it to the page. It holds references to the
// file, the event function and the cancel flag, so all three must outlive it.
class StagingSink final : public ArtefactSink {
 public:
  StagingSink(StagedFile& file, const DownloadEvents& events, std::size_t progress_bytes,
              const std::atomic<bool>& cancelled)
      : file_(file), events_(events), progress_bytes_(progress_bytes), cancelled_(cancelled) {}

  void started(std::optional<std::uint64_t> content_length) override {
    OrderedJson data = OrderedJson::object();
    // With an unknown length the event still carries a data object, but an empty one.
    if (content_length) data["contentLength"] = *content_length;
    emit(download_event("Started", std::move(data)));
    // Restarts the interval when the body begins, so the time spent connecting does not count
    // towards the first progress event.
    last_progress_ = std::chrono::steady_clock::now();
  }

  bool received(std::string_view bytes) override {
    // The transport learns only that the sink refused. The cause is kept here for fetch_verified,
    // which reports it in place of the transport's general text.
    if (auto written = file_.write(bytes); !written) {
      error_ = written.error();
      return false;
    }
    total_ += bytes.size();
    pending_ += bytes.size();
    // Gathers small pieces into fewer events. With the default of 65,536 bytes and pieces of
    // 16,384 arriving quickly, the fourth piece reaches the threshold and one event reports all
    // four.
    if (pending_ >= progress_bytes_ ||
        std::chrono::steady_clock::now() - last_progress_ >= kProgressInterval) {
      flush();
    }
    return true;
  }

  bool cancelled() const override { return cancelled_.load(); }

  // Sends the bytes not yet reported, so the chunk lengths add up to everything received.
  void flush() {
    if (pending_ == 0) return;
    emit(download_event("Progress", OrderedJson{{"chunkLength", pending_}}));
    pending_ = 0;
    last_progress_ = std::chrono::steady_clock::now();
  }

  void emit(const OrderedJson& event) {
    // A caller may pass no function; calling an empty std::function would throw.
    if (events_) events_(event);
  }

  const std::optional<std::string>& error() const { return error_; }
  std::uint64_t total() const { return total_; }

 private:
  StagedFile& file_;
  const DownloadEvents& events_;
  std::size_t progress_bytes_;
  const std::atomic<bool>& cancelled_;
  std::uint64_t total_ = 0;
  std::uint64_t pending_ = 0;
  std::chrono::steady_clock::time_point last_progress_ = std::chrono::steady_clock::now();
  std::optional<std::string> error_;
};

class ReleaseUpdater final : public Updater {
 public:
  ReleaseUpdater(UpdaterOptions options, std::shared_ptr<UpdateTransport> transport)
      : options_(std::move(options)),
        transport_(std::move(transport)),
        replacement_(options_.executable) {}

  Result<std::optional<OfferedUpdate>, std::string> check() override;
  Result<void, std::string> download(std::int64_t rid, const DownloadEvents& events) override;
  Result<void, std::string> install(std::int64_t rid) override;
  Result<void, std::string> download_and_install(std::int64_t rid,
                                                 const DownloadEvents& events) override;
  void cancel() override { cancelled_ = true; }

 private:
  // An offer with its downloaded file. The file is empty until a download of this offer has been
  // verified.
  struct Entry {
    OfferedUpdate update;
    StagedFile staged;
  };
  Result<StagedFile, std::string> fetch_verified(std::int64_t rid, const DownloadEvents& events);
  Result<void, std::string> check_signature_names(const ReleaseDescription& release) const;

  // Must stay declared before replacement_, which is built from options_.executable: members are
  // initialised in the order of their declaration.
  UpdaterOptions options_;
  std::shared_ptr<UpdateTransport> transport_;
  ExecutableReplacement replacement_;
  std::mutex mutex_;
  // Entries are added by check and never erased, so a rid stays valid as long as the updater
  // lives, and a later check does not disturb an earlier offer.
  std::map<std::int64_t, Entry> offered_;
  // Starts at 1, so the 0 of a default OfferedUpdate never names an offer.
  std::int64_t next_rid_ = 1;
  // One flag for all rids: a download of one offer also blocks a download of another.
  bool downloading_ = false;
  // Atomic because cancel sets it without the mutex while a running transfer reads it.
  std::atomic<bool> cancelled_{false};
};

Result<std::optional<OfferedUpdate>, std::string> ReleaseUpdater::check() {
  // Returned as it stands when the list of endpoints is empty; otherwise each failing endpoint
  // overwrites it and the last failure is the one reported.
  std::string last_error = "no update endpoint is configured";
  for (const std::string& endpoint : options_.settings.endpoints) {
    log::info(kTarget, "checking for an update", {log::field("endpoint", endpoint)});
    if (cancelled_) return Failure{std::string("the update check was cancelled")};
    // A failure below sets last_error and falls through to the next endpoint. A usable answer
    // returns at once, even when it offers nothing.
    auto fetched = transport_->fetch(endpoint, cancelled_);
    if (!fetched) {
      last_error = fetched.error();
    } else if (fetched->status == 204) {
      log::info(kTarget, "no update published");
      return std::optional<OfferedUpdate>();
    } else if (fetched->status != 200) {
      last_error =
          fmt::format("the update endpoint {} answered HTTP {}", endpoint, fetched->status);
    } else if (auto release = parse_release_description(fetched->body, options_.platform);
               !release) {
      last_error = release.error();
    } else if (!updater_version_comparator(options_.current_version, release->version)) {
      log::info(kTarget,
                parse_semantic_version(release->version)
                    ? "the published version is the running one"
                    : "the published version cannot be read, no update offered",
                {log::field("version", release->version)});
      return std::optional<OfferedUpdate>();
    } else if (auto address = check_update_address(release->url); !address) {
      // An address the transport would refuse counts as a failure of this endpoint, so the next
      // one is asked.
      last_error = address.error();
    } else if (auto named = check_signature_names(*release); !named) {
      // Unlike a failed fetch, this ends the check with no offer and leaves the remaining
      // endpoints unasked.
      log::warn(kTarget,
                "the published release is not the one its signature names, no update offered",
                {log::field("version", release->version), log::field("error", named.error())});
      return std::optional<OfferedUpdate>();
    } else {
      std::lock_guard lock(mutex_);
      // The rid is taken under the same lock as the insertion, so two checks at once cannot share
      // one. The table keeps a copy and the caller gets the original.
      OfferedUpdate update{next_rid_++, options_.current_version, std::move(*release)};
      offered_[update.rid] = Entry{update, StagedFile()};
      log::info(kTarget, "update offered",
                {log::field("version", update.release.version), log::field("rid", update.rid)});
      return std::optional<OfferedUpdate>(std::move(update));
    }
    // Reached by the failing branches only, since the others have returned.
    log::warn(kTarget, "update check failed",
              {log::field("endpoint", endpoint), log::field("error", last_error)});
  }
  return Failure{last_error};
}

// The trusted comment needs no file, so an offer the key never signed is refused before any
// download. Without a usable key nothing can be checked here; the download then refuses.
Result<void, std::string> ReleaseUpdater::check_signature_names(
    const ReleaseDescription& release) const {
  auto key = parse_minisign_public_key(options_.settings.pubkey);
  if (!key) return {};
  auto signature = parse_minisign_signature(release.signature);
  if (!signature) return Failure{"the release's signature is unreadable: " + signature.error()};
  return check_signed_release(*key, *signature, release.version, options_.platform,
                              options_.current_version);
}

// Downloads one offer and returns its file only after the signature check. What can fail cheaply
// comes first: the key, the rid, the signature text and the key id are tested before a file is
// staged or a byte is fetched.
Result<StagedFile, std::string> ReleaseUpdater::fetch_verified(std::int64_t rid,
                                                               const DownloadEvents& events) {
  if (cancelled_) return Failure{std::string("the update download was cancelled")};
  auto key = parse_minisign_public_key(options_.settings.pubkey);
#if VELKARUNE_RELEASE_BUILD
  if (!key) return Failure{"cannot verify updates: " + key.error()};
#else
  if (!key)
    return Failure{"cannot verify updates: " + key.error() + " (set VELKARUNE_UPDATER_PUBKEY)"};
#endif

  // A copy, so the long transfer can use the release without holding the lock.
  ReleaseDescription release;
  {
    std::lock_guard lock(mutex_);
    auto it = offered_.find(rid);
    if (it == offered_.end()) return Failure{fmt::format("no offered update has the rid {}", rid)};
    // Test and set happen under one lock, so of two simultaneous callers only one gets through.
    if (downloading_) return Failure{std::string("an update download is already running")};
    downloading_ = true;
    release = it->second.update.release;
  }
  // Clears the flag on every return from here on. It is created only after this call has set the
  // flag, so a refused second call cannot clear the first one's. It also comes after the lock's
  // block has ended, because its destructor locks the same mutex.
  struct Running {
    ReleaseUpdater& self;
    ~Running() {
      std::lock_guard lock(self.mutex_);
      self.downloading_ = false;
    }
  } running{*this};

  auto signature = parse_minisign_signature(release.signature);
  if (!signature) return Failure{"the release's signature is unreadable: " + signature.error()};
  // A signature made with another key could never verify, so this saves the whole download.
  if (auto same = check_key_id(*key, *signature); !same) return Failure{same.error()};

  auto staged = replacement_.stage();
  if (!staged) return Failure{staged.error()};
  log::info(kTarget, "downloading the update",
            {log::field("version", release.version), log::field("url", release.url),
             log::field("to", replacement_.executable().parent_path())});
  StagingSink sink(*staged, events, options_.progress_bytes, cancelled_);
  if (auto streamed = transport_->stream(release.url, sink); !streamed) {
    // A full disk, for example, shows up in the sink's error, while the transport would only say
    // that the download was stopped.
    std::string error = sink.error() ? *sink.error() : streamed.error();
    log::warn(kTarget, "update download failed", {log::field("error", error)});
    return Failure{std::move(error)};
  }
  // The last bytes are often below the threshold and would otherwise be missing from the sum of
  // chunk lengths.
  sink.flush();
  // Sent before the signature check: it tells the page that all bytes have arrived, not that the
  // update is accepted. A failure can still follow.
  sink.emit(download_event("Finished"));
  if (auto finished = staged->finish(); !finished) return Failure{finished.error()};
  // Checks the bytes of the staged file itself, through its open descriptor, so what is verified
  // is what was written to disk.
  if (auto verified = verify_minisign(*key, *signature, staged->fd()); !verified) {
    log::warn(kTarget, "the downloaded update failed its signature check",
              {log::field("error", verified.error())});
    return Failure{"the update's signature check failed: " + verified.error()};
  }
  log::info(kTarget, "update downloaded and verified", {log::field("bytes", sink.total())});
  return std::move(*staged);
}

// The entry changes only after success, so a failed repeat leaves an earlier verified file in
// place. The rid is known to exist here, because fetch_verified found it and entries are not
// erased, so the index below adds nothing.
Result<void, std::string> ReleaseUpdater::download(std::int64_t rid, const DownloadEvents& events) {
  auto staged = fetch_verified(rid, events);
  if (!staged) return Failure{staged.error()};
  std::lock_guard lock(mutex_);
  offered_[rid].staged = std::move(*staged);  // drops an earlier staged copy
  return {};
}

// Needs a completed download of the same rid. It does not look at the cancel flag, so a cancel
// does not interrupt a replacement.
Result<void, std::string> ReleaseUpdater::install(std::int64_t rid) {
  StagedFile staged;
  {
    std::lock_guard lock(mutex_);
    auto it = offered_.find(rid);
    if (it == offered_.end()) return Failure{fmt::format("no offered update has the rid {}", rid)};
    if (it->second.staged.empty())
      return Failure{fmt::format("the update {} has not been downloaded", rid)};
    // Moved out under the lock, so the replacement runs without it. The file is not put back if
    // the install fails.
    staged = std::move(it->second.staged);
  }
  auto installed = replacement_.install(std::move(staged));
  if (!installed) {
    log::warn(kTarget, "update install failed", {log::field("error", installed.error())});
    return installed;
  }
  log::info(kTarget, "update installed", {log::field("executable", replacement_.executable())});
  return {};
}

// The file passes from one step to the other through the table entry. The lock is not held between
// them, so another call for the same rid can come in between.
Result<void, std::string> ReleaseUpdater::download_and_install(std::int64_t rid,
                                                               const DownloadEvents& events) {
  if (auto downloaded = download(rid, events); !downloaded) return downloaded;
  return install(rid);
}

}  // namespace

// A new updater has no offers, so check has to succeed with one before any rid can be downloaded.
std::shared_ptr<Updater> make_updater(UpdaterOptions options,
                                      std::shared_ptr<UpdateTransport> transport) {
  return std::make_shared<ReleaseUpdater>(std::move(options), std::move(transport));
}

}  // namespace velkarune::updater
