#pragma once
// The download errors a page can be told, each declared once in kDownloadErrors: its code, the
// parameter its key carries, and what the monitor does with a file that failed with it. A page
// shows the text "downloader.error.<code>" of its translation tables; the pages' contract test
// holds every table against this one (tools/download-error-table prints it).
//
// On the way to a page an error is a key: "download.error.", the code, then the parameter as
// "|" name "=" value. Inside the module it is a DownloadError value.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velkarune::download {

inline constexpr std::string_view kErrorKeyPrefix = "download.error.";

enum class DownloadErrorCode : std::uint8_t {
  Timeout,
  Network,
  Dns,
  Server,
  ServiceUnavailable,
  RateLimited,
  Checksum,
  Certificate,
  Auth,
  ResourceNotFound,
  Protocol,
  CannotResume,
  DiskFull,
  FileAlreadyExists,
  RenameFailed,
  WriteFailure,
  WriteBlocked,
  RetryFailed,
  Aria2Unrecoverable,
  AutoResumeFailed,
  SidecarMissing,
  SidecarBlocked,
  PortInUse,
  ScanStuck,
  LinkInInstallFolder,
  Unknown,
};

// The one parameter a key may carry: "raw", the message as received, or "port".
enum class ErrorParam : std::uint8_t { None, Raw, Port };

// What becomes of a single file that failed with the code.
enum class FileRetry : std::uint8_t {
  Never,      // the download fails
  Again,      // re-issued, up to the monitor's limit
  AfterWipe,  // the file is corrupt: deleted with its control file, then re-issued
};

struct DownloadErrorInfo {
  DownloadErrorCode code;
  std::string_view name;
  ErrorParam param;
  FileRetry retry;
};

// In the order of DownloadErrorCode.
inline constexpr DownloadErrorInfo kDownloadErrors[] = {
    {DownloadErrorCode::Timeout, "timeout", ErrorParam::Raw, FileRetry::Again},
    {DownloadErrorCode::Network, "network", ErrorParam::Raw, FileRetry::Again},
    {DownloadErrorCode::Dns, "dns", ErrorParam::Raw, FileRetry::Again},
    {DownloadErrorCode::Server, "server", ErrorParam::Raw, FileRetry::Again},
    {DownloadErrorCode::ServiceUnavailable, "service_unavailable", ErrorParam::Raw,
     FileRetry::Again},
    {DownloadErrorCode::RateLimited, "rate_limited", ErrorParam::Raw, FileRetry::Again},
    {DownloadErrorCode::Checksum, "checksum", ErrorParam::Raw, FileRetry::AfterWipe},
    {DownloadErrorCode::Certificate, "certificate", ErrorParam::Raw, FileRetry::Never},
    {DownloadErrorCode::Auth, "auth", ErrorParam::Raw, FileRetry::Never},
    {DownloadErrorCode::ResourceNotFound, "resource_not_found", ErrorParam::Raw, FileRetry::Never},
    {DownloadErrorCode::Protocol, "protocol", ErrorParam::Raw, FileRetry::Never},
    {DownloadErrorCode::CannotResume, "cannot_resume", ErrorParam::Raw, FileRetry::Never},
    {DownloadErrorCode::DiskFull, "disk_full", ErrorParam::Raw, FileRetry::Never},
    {DownloadErrorCode::FileAlreadyExists, "file_already_exists", ErrorParam::Raw,
     FileRetry::Never},
    {DownloadErrorCode::RenameFailed, "rename_failed", ErrorParam::Raw, FileRetry::Never},
    {DownloadErrorCode::WriteFailure, "write_failure", ErrorParam::Raw, FileRetry::Never},
    {DownloadErrorCode::WriteBlocked, "write_blocked", ErrorParam::Raw, FileRetry::Never},
    {DownloadErrorCode::RetryFailed, "retry_failed", ErrorParam::Raw, FileRetry::Never},
    {DownloadErrorCode::Aria2Unrecoverable, "aria2_unrecoverable", ErrorParam::Raw,
     FileRetry::Never},
    {DownloadErrorCode::AutoResumeFailed, "auto_resume_failed", ErrorParam::Raw, FileRetry::Never},
    {DownloadErrorCode::SidecarMissing, "sidecar_missing", ErrorParam::None, FileRetry::Never},
    {DownloadErrorCode::SidecarBlocked, "sidecar_blocked", ErrorParam::None, FileRetry::Never},
    {DownloadErrorCode::PortInUse, "port_in_use", ErrorParam::Port, FileRetry::Never},
    {DownloadErrorCode::ScanStuck, "scan_stuck", ErrorParam::Raw, FileRetry::Never},
    // raw: the path of the link met on the way to a game file
    {DownloadErrorCode::LinkInInstallFolder, "link_in_install_folder", ErrorParam::Raw,
     FileRetry::Never},
    {DownloadErrorCode::Unknown, "unknown", ErrorParam::Raw, FileRetry::Never},
};

constexpr const DownloadErrorInfo& error_info(DownloadErrorCode code) {
  return kDownloadErrors[static_cast<std::size_t>(code)];
}

// "raw", "port"; empty for None.
std::string_view param_name(ErrorParam param);

// A download failure as a value: its code and the value of the code's parameter.
class DownloadError {
 public:
  // A code without a parameter.
  static DownloadError of(DownloadErrorCode code);
  // The raw text with "|" turned into "/" and line feeds and carriage returns into spaces, so the
  // text cannot add parameters of its own. Nothing else changes and nothing is shortened.
  static DownloadError with_raw(DownloadErrorCode code, std::string_view raw);
  static DownloadError port_in_use(std::uint16_t port);

  DownloadErrorCode code() const { return code_; }
  std::string_view name() const { return error_info(code_).name; }
  FileRetry retry() const { return error_info(code_).retry; }
  // The key a page reads.
  std::string key() const;

  bool operator==(const DownloadError&) const = default;

 private:
  DownloadError(DownloadErrorCode code, std::string value)
      : code_(code), value_(std::move(value)) {}

  DownloadErrorCode code_;
  std::string value_;  // the parameter's value; empty without one
};

}  // namespace velkarune::download
