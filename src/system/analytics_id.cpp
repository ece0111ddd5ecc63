/*
 * Turns the stored machine identifier into a hexadecimal SHA-256 text and keeps it for the life of
 * the process. The public call hands the process-wide cell and the file reader to the overload
 * that does the work: look in the cell, else read, clean up, hash and store. A failed step stores
 * nothing, so a later call tries again.
 */
#include "system/analytics_id.h"
#include "system/analytics_id_internal.h"

#include <cerrno>

#include <fmt/format.h>
#include <glib.h>
#include <openssl/evp.h>

#include "core/logging.h"
#include "core/os_error.h"
#include "core/unicode.h"
#include "platform/system_facts.h"

namespace velkarune::system {

namespace {

constexpr std::string_view kTarget = "velkarune_launcher_lib::system::analytics_id";

}  // namespace

std::optional<std::string> AnalyticsIdCache::get() const {
  std::lock_guard lock(mutex_);
  return value_;
}

std::string AnalyticsIdCache::fill(std::string value) {
  std::lock_guard lock(mutex_);
  // Two threads can both find the cell empty, as no lock is held between get and fill; the first
  // value stays and both callers get it.
  if (!value_) value_ = std::move(value);
  return *value_;
}

namespace {

AnalyticsIdCache& process_analytics_id_cache() {
  static AnalyticsIdCache cache;
  return cache;
}

}  // namespace

Result<std::string, InvalidMachineId> analytics_id_of(std::string_view stored) {
  while (!stored.empty() && stored.back() == '\0') stored.remove_suffix(1);
  // A NUL inside or bytes that are not UTF-8 make no identifier.
  if (stored.find('\0') != std::string_view::npos ||
      !g_utf8_validate(stored.data(), static_cast<gssize>(stored.size()), nullptr)) {
    return Failure{InvalidMachineId{os_error_text(EILSEQ)}};
  }
  // Trimmed after the NULs are gone, so "ab\n\0" and "ab" give the same identifier.
  const std::string_view machine_id = unicode::trim(stored);

  std::string input(kAnalyticsPrefix);
  input.append(machine_id);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(input.data(), input.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    return Failure{InvalidMachineId{"SHA-256 unavailable"}};
  }

  std::string hex;
  hex.reserve(2 * length);
  // The padding keeps a byte such as 0x0a at two digits.
  for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

Result<std::string> get_analytics_id(AnalyticsIdCache& cache, const MachineIdSource& source) {
  if (auto cached = cache.get()) return std::move(*cached);
  auto stored = source();
  if (!stored) return AppError::internal("machine-uid: " + stored.error().text);
  auto id = analytics_id_of(*stored);
  if (!id) return AppError::internal("machine-uid: " + id.error().text);
  std::string value = cache.fill(std::move(*id));
  log::debug(kTarget, "analytics-id: computed");
  return value;
}

Result<std::string> get_analytics_id() {
  return get_analytics_id(process_analytics_id_cache(),
                          [] { return platform::read_machine_id_file(); });
}

}  // namespace velkarune::system
