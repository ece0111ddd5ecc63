#pragma once
// The launcher's own updater: asks the release endpoint what is published, offers any version that
// differs from the running one, downloads the offered build beside the launcher's executable,
// checks its minisign signature and only then puts it in place of that executable.
//
// Release description (JSON at the endpoint; HTTP 204 means nothing is published):
//   {"version": "2.0.2", "notes": "- Faster start", "pub_date": "2026-12-01T10:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "<base64>"}}}
// "notes" and "pub_date" (RFC 3339) may be absent. "signature" is the base64 of the whole text of
// the minisign signature file (its four lines), the same encoding as the configured public key.
// Other members are kept and handed to the page untouched (rawJson).
//
// Transport: https with certificate checks; plain http only to a loopback host (127.0.0.1, ::1,
// localhost), so tests can serve releases locally. Redirects may lead to https addresses only.
//
// Signature: minisign's Ed25519 signature over the file ("Ed", legacy) or over its BLAKE2b-512 hash
// ("ED", prehashed), by the configured key (the key ids must match), and the global signature over
// that signature and the trusted comment.
//
// Installation: the artefact is the launcher executable itself (the front end is embedded in it).
// It is streamed into a temporary file in the executable's folder, verified, given mode 0755,
// flushed and renamed over the executable; then the folder is flushed. The running process keeps
// its image until the page asks for a restart. A folder that the launcher cannot write (an install
// owned by the system's package manager) refuses the update; nothing is written anywhere else.
//
// Threads: check, download and install block, so callers run them off the main thread. One
// download runs at a time; the table of offered updates is shared under a lock.

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"
#include "shell/app_context.h"

namespace velkarune::shell {

// ---- The network ------------------------------------------------------------------------------

struct FetchedDocument {
  long status = 0;
  std::string body;
};

// Where a streamed download goes.
class ArtefactSink {
 public:
  virtual ~ArtefactSink() = default;
  // The answer's headers arrived; the length is its Content-Length when it announced one.
  virtual void started(std::optional<std::uint64_t> content_length) = 0;
  // The next bytes of the body; false ends the transfer as failed.
  virtual bool received(std::string_view bytes) = 0;
  // Asked while the transfer runs, also while it stalls; true ends it as failed.
  virtual bool cancelled() const = 0;
};

class UpdateTransport {
 public:
  virtual ~UpdateTransport() = default;
  // A small document (the release description) with its status; the error is a network failure.
  // Setting cancelled ends the request as failed.
  virtual Result<FetchedDocument, std::string> fetch(const std::string& url, const std::atomic<bool>& cancelled) = 0;
  // Streams the body of a successful answer into sink. An error status, a body shorter than
  // announced, a stall or a cancel fail.
  virtual Result<void, std::string> stream(const std::string& url, ArtefactSink& sink) = 0;
};

// libcurl with certificate checks on; every address (also after a redirect) must pass
// check_update_address.
std::shared_ptr<UpdateTransport> make_curl_update_transport();

// Https, or http to a loopback host; the error names the address and the rule.
Result<void, std::string> check_update_address(std::string_view url);

// ---- Signatures -------------------------------------------------------------------------------

struct MinisignKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> public_key{};
};

struct MinisignSignature {
  bool prehashed = false;  // "ED": the signature is over the BLAKE2b-512 hash of the file
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<unsigned char, 64> global_signature{};
};

// The key id as minisign prints it (upper-case hex of the little-endian number, no leading zeros).
std::string key_id_text(const std::array<unsigned char, 8>& key_id);

// The configured public key: the base64 of the two-line public-key file.
Result<MinisignKey, std::string> parse_minisign_public_key(std::string_view base64_key_file);
// The release's "signature": the base64 of the four-line signature file.
Result<MinisignSignature, std::string> parse_minisign_signature(std::string_view base64_signature_file);
// Checks the key id, the file's signature and the global signature.
Result<void, std::string> verify_minisign_file(const MinisignKey& key, const MinisignSignature& signature,
                                               const std::filesystem::path& file);

// ---- Replacing the executable -----------------------------------------------------------------

// A temporary file beside the executable; removed when dropped unless it was installed.
class StagedFile {
 public:
  StagedFile() = default;
  StagedFile(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  ~StagedFile();
  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&& other) noexcept;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  const std::filesystem::path& path() const { return path_; }
  bool empty() const { return path_.empty(); }
  Result<void, std::string> write(std::string_view bytes);
  // Flushes the bytes and closes the file (before it is read back for the signature check).
  Result<void, std::string> finish();
  // Removes the file now.
  void discard();

 private:
  friend class ExecutableReplacement;
  std::filesystem::path path_;
  int fd_ = -1;
};

class ExecutableReplacement {
 public:
  explicit ExecutableReplacement(std::filesystem::path executable) : executable_(std::move(executable)) {}

  const std::filesystem::path& executable() const { return executable_; }
  // A new empty file in the executable's folder; fails with a text that says the folder is not
  // writable when it is not.
  Result<StagedFile, std::string> stage() const;
  // Mode 0755, flushed, renamed over the executable, folder flushed. On failure the executable is
  // untouched and the staged file is removed.
  Result<void, std::string> install(StagedFile staged) const;

 private:
  std::filesystem::path executable_;
};

// ---- The release description and the updater ----------------------------------------------------

// "linux-" and the processor name of this build ("linux-x86_64").
std::string update_platform();

struct ReleaseDescription {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;        // of this platform's artefact
  std::string signature;  // base64 of the signature file
  OrderedJson raw;        // the whole description
};

// Reads the description for the platform; the error says what is wrong with it.
Result<ReleaseDescription, std::string> parse_release_description(std::string_view body, std::string_view platform);

// True for an RFC 3339 date-time ("2026-12-01T10:00:00Z", "2026-12-01T10:00:00.5+02:00").
bool is_rfc3339_date_time(std::string_view text);

struct OfferedUpdate {
  std::int64_t rid = 0;
  std::string current_version;
  ReleaseDescription release;
};

// What the page receives: {rid, currentVersion, version, date, body, rawJson}.
OrderedJson update_metadata(const OfferedUpdate& update);

// Receives each download event in the page's form: {"event": "Started", "data": {"contentLength"}},
// {"event": "Progress", "data": {"chunkLength"}}, {"event": "Finished"}.
using DownloadEvents = std::function<void(const OrderedJson& event)>;

struct UpdaterOptions {
  UpdaterSettings settings;
  std::string current_version;
  std::filesystem::path executable;  // the file to replace
  std::string platform = update_platform();
  // Progress events are gathered until this many bytes are pending (or kProgressInterval passed).
  std::size_t progress_bytes = 64 * 1024;
};

class Updater {
 public:
  Updater(UpdaterOptions options, std::shared_ptr<UpdateTransport> transport);
  ~Updater();
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  // Asks the endpoints in order (the first that answers decides). None when nothing is published
  // or the published version is the running one; an offer is kept under a new rid.
  Result<std::optional<OfferedUpdate>, std::string> check();
  // Downloads and verifies the offered update and keeps it staged beside the executable.
  Result<void, std::string> download(std::int64_t rid, const DownloadEvents& events);
  // Installs the staged file of a downloaded update.
  Result<void, std::string> install(std::int64_t rid);
  Result<void, std::string> download_and_install(std::int64_t rid, const DownloadEvents& events);
  // Ends a running check or download (the process is exiting); later ones fail at once.
  void cancel();

 private:
  struct Entry {
    OfferedUpdate update;
    StagedFile staged;
  };
  Result<StagedFile, std::string> fetch_verified(std::int64_t rid, const DownloadEvents& events);

  UpdaterOptions options_;
  std::shared_ptr<UpdateTransport> transport_;
  ExecutableReplacement replacement_;
  std::mutex mutex_;
  std::map<std::int64_t, Entry> offered_;
  std::int64_t next_rid_ = 1;
  bool downloading_ = false;
  std::atomic<bool> cancelled_{false};
};

}  // namespace velkarune::shell
