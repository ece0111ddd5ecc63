/*
 * Builds the diagnostics archive: a ZIP of the store files, the logs and a text report on the
 * system. export_diagnostics checks the target, runs the network and drive probes together,
 * collects the desktop facts on the main thread and passes everything to build_diagnostics_report.
 * That function fills a partial file, which takes the target's place once it is closed; copied
 * files first have known tokens and e-mail addresses masked. A failed probe does not stop the
 * export. A failure while adding entries still finishes the archive, but is returned as the error.
 */
#include "system/diagnostics.h"
#include "system/diagnostics_internal.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>

#include <curl/curl.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <re2/re2.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <asio/experimental/awaitable_operators.hpp>

#include "api/curl_global.h"
#include "api/curl_transfer.h"
#include "api/velkarune.h"
#include "application_context.h"
#include "config.h"
#include "core/input_rules.h"
#include "core/logging.h"
#include "core/os_error.h"
#include "core/paths.h"
#include "core/state_registry.h"
#include "core/store.h"
#include "core/unicode.h"
#include "platform/display_facts.h"
#include "platform/system_facts.h"
#include "settings/system_locale.h"
#include "shell/app_context.h"
#include "shell/shell.h"
#include "windows/definitions.h"

namespace velkarune::system {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "velkarune_launcher_lib::system::diagnostics";
constexpr const char* kStoreFiles[] = {"settings.json", "installs.json", "migration.json",
                                       "downloads.json"};
// The longest file name the usual file systems hold (NAME_MAX of ext4, btrfs, xfs, tmpfs).
constexpr std::size_t kLongestArchiveName = 255;
// 1980-01-01 00:00:00, the earliest time a ZIP entry can carry.
constexpr zip_uint16_t kDosDate = (0 << 9) | (1 << 5) | 1;
constexpr zip_uint16_t kDosTime = 0;

bool is_timeout(CURLcode code) { return code == CURLE_OPERATION_TIMEDOUT; }

bool is_connect_failure(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_QUIC_CONNECT_ERROR:
      return true;
    default:
      return false;
  }
}

bool is_request_failure(CURLcode code) {
  switch (code) {
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3:
    case CURLE_READ_ERROR:
    case CURLE_WRITE_ERROR:
    case CURLE_BAD_CONTENT_ENCODING:
      return true;
    default:
      return false;
  }
}

// The three groups share no code, so the order of the tests does not matter. A limit that runs out
// while connecting also arrives as CURLE_OPERATION_TIMEDOUT and reads "timeout", not "connect /
// DNS fail"; a code in no group, such as CURLE_TOO_MANY_REDIRECTS, reads "error".
const char* failure_class(CURLcode code) {
  if (is_timeout(code)) return "timeout";
  if (is_connect_failure(code)) return "connect / DNS fail";
  if (is_request_failure(code)) return "request error";
  return "error";
}

// libcurl takes any answer but the full size as a failed write and ends the transfer with
// CURLE_WRITE_ERROR, so the dropped bytes are reported as taken.
std::size_t discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

// ZIP_TRUNCATE makes libzip ignore what the file already holds. On failure the answer is null and
// error is set; otherwise the caller owns the handle and must pass it to finish_archive, which
// releases it whether closing succeeds or fails.
zip_t* open_archive(const fs::path& target, std::string& error) {
  int code = 0;
  zip_t* archive = zip_open(target.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (!archive) {
    zip_error_t detail;
    zip_error_init_with_code(&detail, code);
    error = zip_error_strerror(&detail);
    zip_error_fini(&detail);
  }
  return archive;
}

// The 22 bytes of a ZIP without entries (libzip removes an archive that has none).
constexpr unsigned char kEmptyArchive[22] = {0x50, 0x4b, 0x05, 0x06};

Result<void> finish_archive(zip_t* archive, const fs::path& target) {
  // Counted before zip_close, which frees the handle when it succeeds. The count is 0 when the
  // very first entry could not be added, for example because settings.json exists but cannot be
  // opened.
  const bool empty = zip_get_num_entries(archive, 0) == 0;
  if (zip_close(archive) != 0) {
    // A failed close leaves the handle alive and the error text inside it, so the text is copied
    // before the handle is discarded.
    std::string text = zip_strerror(archive);
    zip_discard(archive);
    return AppError::internal(fmt::format("finalize zip: {}", text));
  }
  if (empty) {
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::write(fd, kEmptyArchive, sizeof kEmptyArchive) !=
                      static_cast<ssize_t>(sizeof kEmptyArchive)) {
      const std::string text = last_os_error_text();
      if (fd >= 0) ::close(fd);
      return AppError::internal(fmt::format("finalize zip: {}", text));
    }
    ::close(fd);
  }
  // libzip writes the archive anew; it holds e-mail addresses and install paths: the user's only.
  if (::chmod(target.c_str(), 0600) != 0)
    return AppError::internal(fmt::format("finalize zip: {}", last_os_error_text()));
  return {};
}

// Everything the report and archive read besides the files.
struct ReportSources {
  // Both references must outlive this struct; export_diagnostics keeps the objects in its
  // coroutine frame until the archive is built.
  const platform::SystemFacts& system;
  const platform::VolumeSource& volumes;
  std::string product_name;
  std::string version;
  std::string identifier;
  std::optional<std::string> os_locale;
  platform::ScreenSize screen;
  std::optional<double> dpi_scale;
  std::optional<std::string> webkit_version;
  // Replaced by kRedacted wherever they appear in a copied log file.
  std::vector<std::string> secrets;
  std::chrono::milliseconds volume_limit = kVolumeLimit;
};

struct ZipEntryOptions {
  int compression_level = 6;  // Deflate
};

}  // namespace

// Blocks the calling thread for the length of the transfer. ok means that libcurl completed the
// transfer; the response status is not looked at here. The clock starts before curl_easy_perform,
// so the latency includes name lookup, connecting and TLS, cut down to whole milliseconds.
ApiReach probe_api_reach_blocking(const std::string& url, std::chrono::milliseconds limit) {
  (void)api::ensure_curl_global();  // a failed set-up shows as the handle that cannot be made

  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), &curl_easy_cleanup);
  if (!handle)
    return ApiReach{.ok = false, .error = "client build: could not create a transfer handle"};
  CURL* curl = handle.get();
  char error_buffer[CURL_ERROR_SIZE] = {};
  api::set_transfer_rules(curl, {.url = url.c_str(),
                                 .protocols = "http,https",
                                 .redirect_protocols = "http,https",
                                 .max_redirects = 10L,
                                 .error_buffer = error_buffer});
  curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  // The limit covers the whole transfer, not one step of it, and 0 would mean no limit.
  // curl_easy_setopt is variadic and reads a long here, hence the cast.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
  curl_easy_setopt(curl, CURLOPT_USERAGENT, kProbeUserAgent);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &discard);

  const auto start = std::chrono::steady_clock::now();
  const CURLcode code = curl_easy_perform(curl);
  if (code == CURLE_OK) {
    // A HEAD transfer ends with the response head.
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    return ApiReach{.ok = true, .latency_ms = static_cast<std::uint64_t>(elapsed.count())};
  }
  const std::string detail = api::transfer_failure_detail(code, error_buffer);
  return ApiReach{.ok = false,
                  .error = fmt::format("{}: error sending request for url ({}): {}",
                                       failure_class(code), url, detail)};
}

namespace {

// probe_api_reach_blocking on the blocking pool.
Task<ApiReach> probe_api_reach(Runtime& runtime, std::string url,
                               std::chrono::milliseconds limit = kProbeLimit) {
  // The lambda runs while this coroutine is suspended. It may refer to url and limit because they
  // are by-value parameters, which live in the frame until the wait ends.
  co_return co_await runtime.run_blocking(
      [&url, &limit] { return probe_api_reach_blocking(url, limit); });
}

}  // namespace

DriveFindings probe_av_and_drives(const platform::VolumeSource& volumes) {
  DriveFindings findings;
  auto drives = volumes.physical_drives();
  if (!drives) {
    // The failure goes to the log alone; the caller gets findings without drives and carries on.
    log::debug(kTarget, fmt::format("diagnostics: drive probe failed: {}", drives.error()));
    return findings;
  }
  findings.drives = std::move(*drives);
  return findings;
}

// Takes the first preference alone, with hyphens: "pt_BR" at the front gives "pt-BR". An empty
// list gives nullopt, not an empty tag.
std::optional<std::string> os_locale_name(const std::vector<std::string>& preferred_languages) {
  if (preferred_languages.empty()) return std::nullopt;
  std::string tag = preferred_languages.front();
  std::replace(tag.begin(), tag.end(), '_', '-');
  return tag;
}

std::string local_timestamp(std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  ::localtime_r(&seconds, &local);
  // tm_year counts from 1900 and tm_mon from 0, so a 2 for March is printed as 03. The fixed
  // widths make the texts sort by local time.
  return fmt::format("{:04}-{:02}-{:02}_{:02}-{:02}-{:02}", local.tm_year + 1900, local.tm_mon + 1,
                     local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
}

std::string local_timestamp() { return local_timestamp(std::chrono::system_clock::now()); }

std::string diagnostics_suggested_filename() {
  return fmt::format("VelkaruneLauncher-diagnostics-{}.zip", local_timestamp());
}

namespace {

// The facts of the report, queried now.
ReportFacts gather_report_facts(const ReportSources& sources) {
  ReportFacts facts;
  facts.product_name = sources.product_name;
  facts.version = sources.version;
  facts.identifier = sources.identifier;
  facts.generated = local_timestamp();
  facts.os = sources.system.os_release();
  facts.kernel = sources.system.kernel_release();
  facts.architecture = sources.system.architecture();
  facts.processors = sources.system.processors();
  facts.memory = sources.system.memory();
  facts.os_locale = sources.os_locale;
  facts.screen = sources.screen;
  facts.dpi_scale = sources.dpi_scale;
  facts.webkit_version = sources.webkit_version;
  platform::VolumeListing listing = sources.volumes.list(sources.volume_limit);
  for (const platform::Volume& volume : listing.volumes) {
    // names and kind get the volume with its mount point as listed; only the report's copy is made
    // valid UTF-8, since a repaired path might no longer name the mount. A volume without names
    // gets an empty filesystem text.
    const auto names = sources.volumes.names(volume);
    facts.volumes.push_back(VolumeLine{
        .mount_point = unicode::make_valid(volume.mount_point),
        .kind = sources.volumes.kind(volume),
        .filesystem = names ? unicode::make_valid(names->filesystem) : std::string(),
        .available = volume.available,
        .total = volume.total,
    });
  }
  for (platform::UnreadVolume& unread : listing.unread) {
    unread.mount_point = unicode::make_valid(unread.mount_point);
    facts.unread_volumes.push_back(std::move(unread));
  }
  return facts;
}

}  // namespace

std::string redact_secrets(std::string text, const std::vector<std::string>& secrets) {
  // The length test below also keeps out an empty secret, which find would match at every
  // position, so that the inner loop would never end.
  for (const std::string& secret : secrets) {
    // Short values would blank ordinary words; no token is that short.
    if (secret.size() < 8) continue;
    // The search resumes behind the inserted text, so a secret that occurs in kRedacted itself is
    // not found there again and again.
    for (std::size_t at = text.find(secret); at != std::string::npos;
         at = text.find(secret, at + kRedacted.size())) {
      text.replace(at, secret.size(), kRedacted);
    }
  }
  return text;
}

std::string mask_email_addresses(std::string text) {
  // The local part's first character is kept, the domain is whole: enough to tell two accounts
  // apart in a report, not enough to name one.
  static const RE2 address(
      R"(([A-Za-z0-9_%+-])[A-Za-z0-9._%+-]*@([A-Za-z0-9-]+(?:\.[A-Za-z0-9-]+)+))");
  // \1 is the first character and \2 the domain: the local part "anna.b" becomes "a***". The first
  // class has no dot, so a match never starts with one. The domain needs at least one dot, so a
  // bare host name after the @ is left alone.
  RE2::GlobalReplace(&text, address, R"(\1***@\2)");
  return text;
}

namespace {

// What goes into the archive of a copied file: no known secret and no e-mail address.
std::string private_copy(std::string bytes, const std::vector<std::string>& secrets) {
  // Secrets go first, while the text is still as written: masking could alter a secret that
  // contains an address, and the exact search would then miss it.
  return mask_email_addresses(redact_secrets(std::move(bytes), secrets));
}

// The file's bytes. Failures: Internal "open {}: {}", "read {}: {}".
Result<std::string> read_whole_file(const fs::path& source) {
  // Non-blocking, so a FIFO under a log file's name cannot stall the export.
  const int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0)
    return AppError::internal(fmt::format("open {}: {}", source.string(), last_os_error_text()));
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    // A signal can interrupt a read before any byte arrives; that is no failure, so the read is
    // repeated. A short count does not end the loop either, only 0 does.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const std::string text = last_os_error_text();
      ::close(fd);
      return AppError::internal(fmt::format("read {}: {}", source.string(), text));
    }
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return bytes;
}

// Adds bytes as a new entry. Failure: Internal "zip start {}: {}".
Result<void> add_bytes_to_zip(zip_t* archive, std::string bytes, const std::string& entry,
                              const ZipEntryOptions& options) {
  auto fail = [&](const std::string& text) {
    return AppError::internal(fmt::format("zip start {}: {}", entry, text));
  };
  // libzip reads the buffer when the archive is finished and frees it then.
  void* copy = std::malloc(bytes.size() ? bytes.size() : 1);
  // malloc(0) may answer null, which would read as a lack of memory here, so empty content asks
  // for 1 byte. It must be malloc, because libzip releases the buffer with free.
  if (!copy) return fail("out of memory");
  std::memcpy(copy, bytes.data(), bytes.size());
  // The last argument hands the buffer to the source. From here on, freeing the source frees the
  // buffer too, so each failure branch below frees one or the other, never both.
  zip_source_t* source = zip_source_buffer(archive, copy, bytes.size(), 1);
  if (!source) {
    std::free(copy);
    return fail(zip_strerror(archive));
  }
  const zip_int64_t index =
      zip_file_add(archive, entry.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
  if (index < 0) {
    zip_source_free(source);
    return fail(zip_strerror(archive));
  }
  // Once zip_file_add succeeds the archive owns the source, so a failure below must not free it;
  // the entry stays in the archive.
  const auto at = static_cast<zip_uint64_t>(index);
  if (zip_set_file_compression(archive, at, ZIP_CM_DEFLATE,
                               static_cast<zip_uint32_t>(options.compression_level)) != 0 ||
      zip_file_set_dostime(archive, at, kDosTime, kDosDate, 0) != 0) {
    return fail(zip_strerror(archive));
  }
  return {};
}

// read_whole_file, then add_bytes_to_zip of its private copy.
Result<void> add_file_to_zip(zip_t* archive, const fs::path& source, const std::string& entry,
                             const ZipEntryOptions& options,
                             const std::vector<std::string>& secrets) {
  // Read whole, because a secret or an address could straddle two blocks. The masked copy then
  // stays in memory until the archive is finished, so the memory an export needs grows with the
  // total size of the logs.
  auto bytes = read_whole_file(source);
  if (!bytes) return std::move(bytes).error();
  return add_bytes_to_zip(archive, private_copy(std::move(*bytes), secrets), entry, options);
}

// The player's choice of target must name a file a folder can hold. InvalidInput naming it.
std::optional<AppError> refuse_target(const std::string& target_text) {
  const fs::path target(target_text);
  std::error_code ec;
  // has_filename is false for a path that ends in "/", while "." and ".." count as file names and
  // need their own tests. is_directory answers false for a target that does not exist yet, which
  // lets it pass.
  if (!target.has_filename() || target.filename() == "." || target.filename() == ".." ||
      fs::is_directory(target, ec)) {
    return AppError::invalid_input(
        fmt::format("export_diagnostics: {} is a folder; choose a file name for the archive",
                    excerpt(target_text)));
  }
  // Counted in bytes, not characters: 128 two-byte letters make 256 and are refused, while 255
  // bytes pass.
  if (target.filename().string().size() > kLongestArchiveName) {
    return AppError::invalid_input(fmt::format(
        "export_diagnostics: the file name of {} is longer than {} bytes, more than a folder can "
        "hold",
        excerpt(target_text), kLongestArchiveName));
  }
  return std::nullopt;
}

// Writes the archive at target from the files of data_dir and answers target as text.
Result<std::string> build_diagnostics_report(const Result<fs::path, std::string>& data_dir,
                                             const ReportSources& sources,
                                             const std::string& target_text,
                                             const DiagnosticsProbes& probes) {
  if (!data_dir)
    return AppError::internal(fmt::format("resolve app data dir: {}", data_dir.error()));
  const fs::path target(target_text);
  // A bare file name has an empty parent, so there is nothing to create. Folders that already
  // exist are no error, and those made here stay if a later step fails.
  if (const fs::path parent = target.parent_path(); !parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec)
      return AppError::internal(
          fmt::format("create dir {}: {}", excerpt(parent.string()), os_error_text(ec)));
  }
  // The archive replaces the target only once finished, so the target holds either what it held
  // before or a finished archive. A place that cannot be written fails before any work.
  Result<void> entries;
  std::optional<AppError> unfinished;  // the archive's own failure, as the command answers it
  bool started = false;
  auto replaced = replace_file_atomically(
      target, [&](const fs::path& partial_path) -> Result<void, std::string> {
        started = true;
        std::string open_error;
        zip_t* archive = open_archive(partial_path, open_error);
        if (!archive) {
          // The callback can hand back only text, so the whole error is kept here for the code
          // after the call.
          unfinished =
              AppError::internal(fmt::format("create {}: {}", excerpt(target_text), open_error));
          return Failure{unfinished->text()};
        }

        // From here on a failure still finishes the archive with the entries added before it.
        auto add_entries = [&]() -> Result<void> {
          const ZipEntryOptions options;
          for (const char* name : kStoreFiles) {
            const fs::path file = *data_dir / name;
            std::error_code ec;
            if (!fs::is_regular_file(file, ec)) continue;
            if (auto added = add_file_to_zip(archive, file, std::string("config/") + name, options,
                                             sources.secrets);
                !added)
              return added;
          }
          const fs::path logs = *data_dir / "logs";
          std::error_code ec;
          if (fs::is_directory(logs, ec)) {
            fs::directory_iterator it(logs, ec);
            if (ec) return AppError::internal(fmt::format("read logs dir: {}", os_error_text(ec)));
            // Takes only files directly in the folder, in the order the system lists them. An
            // error while moving on ends the loop, not the export: the logs added so far stay and
            // the report still follows.
            for (; it != fs::directory_iterator(); it.increment(ec)) {
              if (ec) break;
              std::error_code kind_ec;
              if (!fs::is_regular_file(it->path(), kind_ec)) continue;
              // Entry names are flagged as UTF-8, so invalid bytes are replaced. Should two names
              // become equal that way, ZIP_FL_OVERWRITE makes the later file replace the earlier
              // one instead of failing.
              const std::string entry =
                  "logs/" + unicode::make_valid(it->path().filename().string());
              if (auto added =
                      add_file_to_zip(archive, it->path(), entry, options, sources.secrets);
                  !added) {
                return added;
              }
            }
          }
          // The facts are queried here, after the files are in, while the probes were taken
          // before. A file that failed to be added means that no report is written.
          const std::string report =
              join_report_lines(system_report_lines(gather_report_facts(sources), probes));
          if (auto added = add_bytes_to_zip(archive, report, "system-info.txt", options); !added)
            return added;
          return {};
        };
        entries = add_entries();
        // Runs whatever add_entries answered, because it writes the entries and releases the
        // handle. Say settings.json was added and installs.json cannot be read: the callback still
        // succeeds, the target ends up with config/settings.json alone, and the command answers
        // the read error.
        auto finished = finish_archive(archive, partial_path);
        if (!finished) {
          unfinished = std::move(finished).error();
          return Failure{unfinished->text()};
        }
        return {};
      });
  if (!replaced) {
    // A failure to add entries came first and is answered even if finishing failed as well. When
    // the archive could not be opened, entries still reads as success, so that case falls through
    // to unfinished.
    if (!entries) return std::move(entries).error();
    if (unfinished) return *unfinished;
    // A step of the replacement: making the file beside the target (whose text names that step
    // and the file already), or putting it in place.
    return AppError::internal(started ? fmt::format("finalize zip: {}", replaced.error())
                                      : replaced.error());
  }
  if (!entries) return std::move(entries).error();
  log::info(kTarget, "exported diagnostics", {log::field("path", target_text)});
  return target_text;
}

}  // namespace

Task<Result<std::string>> export_diagnostics(App& app, std::string target) {
  using namespace asio::experimental::awaitable_operators;
  // Checked before the probes, so an unusable target is answered without waiting for them.
  if (auto refused = refuse_target(target)) co_return *refused;
  platform::LinuxVolumes volumes;
  platform::LinuxSystemFacts system_facts;

  // Both probes at once: the HEAD request and the drive listing each on the blocking pool.
  auto reach_probe = probe_api_reach(app.runtime, app.config.diagnostics_probe_url);
  auto drive_probe = app.runtime.run_blocking([&volumes] { return probe_av_and_drives(volumes); });
  // Waits for both, so it takes as long as the slower one. The drive probe refers to volumes,
  // which has to stay in this frame until then.
  auto [reach, findings] = co_await (std::move(reach_probe) && std::move(drive_probe));

  DiagnosticsProbes probes;
  probes.api_reach = std::move(reach);
  probes.antivirus = std::move(findings.antivirus);
  probes.drives = std::move(findings.drives);

  // The screen, the main window's scale and the web engine are read on the main thread.
  struct DesktopFacts {
    platform::ScreenSize screen;
    std::optional<double> dpi_scale;
    std::string webkit;
  };
  shell::Shell& shell = app.shell;
  DesktopFacts desktop = co_await app.runtime.run_on_main([&shell] {
    DesktopFacts facts;
    // Missing facts do not stop the export: an unknown screen gives a default size, and the scale
    // stays unset without a main window.
    facts.screen = platform::primary_screen_size().value_or(platform::ScreenSize{});
    if (shell.has_window(windows::kMainLabel)) {
      if (auto scale = shell.scale_factor(windows::kMainLabel)) facts.dpi_scale = *scale;
    }
    facts.webkit = platform::webkit_version();
    return facts;
  });

  static const shell::Identity identity = product_identity();
  std::optional<std::string> locale =
      os_locale_name(settings::preferred_ui_languages(settings::process_environment()));
  std::vector<std::string> secrets{app.config.default_token};
  // Asks for the token held now; without a registered client only the configured one is masked.
  if (auto api = app.state.get<api::ApiClient>()) secrets.push_back(api->get_api_token());

  ReportSources sources{
      .system = system_facts,
      .volumes = volumes,
      .product_name = identity.product_name,
      .version = identity.version,
      .identifier = identity.identifier,
      .os_locale = std::move(locale),
      .screen = desktop.screen,
      .dpi_scale = desktop.dpi_scale,
      .webkit_version = std::move(desktop.webkit),
      .secrets = std::move(secrets),
  };
  co_return build_diagnostics_report(resolve_app_data_dir(), sources, target, probes);
}

}  // namespace velkarune::system
