/*
 * Builds download errors whose value fits the parameter their code declares, and turns them into
 * the key a page reads. The factories fix code and value together; key() looks the code up again
 * to decide whether the value is written.
 */
#include "download/download_error.h"

#include <cassert>

#include <fmt/format.h>

namespace velkarune::download {
namespace {

// error_info indexes the table by the code's number, so a misplaced row would give a code
// another's name and retry rule. Unknown has to stay the last enumerator, since the expected size
// is counted from it.
constexpr bool table_in_code_order() {
  for (std::size_t i = 0; i < std::size(kDownloadErrors); ++i) {
    if (static_cast<std::size_t>(kDownloadErrors[i].code) != i) return false;
  }
  return std::size(kDownloadErrors) == static_cast<std::size_t>(DownloadErrorCode::Unknown) + 1;
}
static_assert(table_in_code_order(), "kDownloadErrors lists every code once, in the enum's order");

}  // namespace

std::string_view param_name(ErrorParam param) {
  switch (param) {
    case ErrorParam::Raw:
      return "raw";
    case ErrorParam::Port:
      return "port";
    case ErrorParam::None:
      break;
  }
  return {};
}

DownloadError DownloadError::of(DownloadErrorCode code) {
  assert(error_info(code).param == ErrorParam::None);
  return DownloadError(code, {});
}

DownloadError DownloadError::with_raw(DownloadErrorCode code, std::string_view raw) {
  assert(error_info(code).param == ErrorParam::Raw);
  std::string sanitised(raw);
  for (char& c : sanitised) {
    if (c == '|')
      c = '/';
    else if (c == '\n' || c == '\r')
      c = ' ';
  }
  return DownloadError(code, std::move(sanitised));
}

DownloadError DownloadError::port_in_use(std::uint16_t port) {
  return DownloadError(DownloadErrorCode::PortInUse, std::to_string(port));
}

std::string DownloadError::key() const {
  const DownloadErrorInfo& info = error_info(code_);
  // Timeout with the raw text "a|b" gives "download.error.timeout|raw=a/b"; an empty raw text
  // still leaves "|raw=".
  if (info.param == ErrorParam::None) return fmt::format("{}{}", kErrorKeyPrefix, info.name);
  return fmt::format("{}{}|{}={}", kErrorKeyPrefix, info.name, param_name(info.param), value_);
}

}  // namespace velkarune::download
