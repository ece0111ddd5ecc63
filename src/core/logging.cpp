// Placeholder implementation: console only. Replaced by the full logger.
#include "core/logging.h"

#include <cstdio>
#include <mutex>

#include <fmt/format.h>

#include "core/paths.h"

namespace velkarune::log {

namespace {
std::mutex g_mutex;
std::vector<Record>* g_capture = nullptr;
}  // namespace

Field field(std::string_view name, std::string_view value) { return {std::string(name), std::string(value), true}; }
Field field(std::string_view name, const char* value) { return field(name, std::string_view(value)); }
Field field(std::string_view name, const std::string& value) { return field(name, std::string_view(value)); }
Field field(std::string_view name, bool value) { return {std::string(name), value ? "true" : "false", false}; }
Field field(std::string_view name, std::int64_t value) { return {std::string(name), std::to_string(value), false}; }
Field field(std::string_view name, std::uint64_t value) { return {std::string(name), std::to_string(value), false}; }
Field field(std::string_view name, int value) { return {std::string(name), std::to_string(value), false}; }
Field field(std::string_view name, unsigned value) { return {std::string(name), std::to_string(value), false}; }
Field field(std::string_view name, double value) { return {std::string(name), fmt::format("{}", value), false}; }

bool enabled(Level, std::string_view) { return true; }

void write(Level level, std::string_view target, std::string message, std::vector<Field> fields) {
  std::lock_guard lock(g_mutex);
  if (g_capture) {
    g_capture->push_back({std::chrono::system_clock::now(), level, std::string(target), message, fields});
  }
  std::string line = fmt::format("{} {}: {}", static_cast<int>(level), target, message);
  for (const auto& f : fields) line += fmt::format(" {}={}", f.name, f.value);
  std::fprintf(stderr, "%s\n", line.c_str());
}

std::optional<Filter> Filter::parse(std::string_view) { return default_filter(); }
Filter Filter::default_filter() { return Filter{}; }
bool Filter::allows(Level, std::string_view) const { return true; }

std::optional<std::string> install(const LoggerOptions&) { return std::nullopt; }
void flush() {}
void init_from_environment() {}
std::optional<std::filesystem::path> log_dir() {
  auto dir = app_data_dir();
  if (!dir) return std::nullopt;
  return *dir / "logs";
}
void run_retention_pass(const std::filesystem::path&, std::chrono::system_clock::time_point) {}

Capture::Capture() {
  std::lock_guard lock(g_mutex);
  g_capture = new std::vector<Record>();
}
Capture::~Capture() {
  std::lock_guard lock(g_mutex);
  delete g_capture;
  g_capture = nullptr;
}
std::vector<Record> Capture::records() const {
  std::lock_guard lock(g_mutex);
  return g_capture ? *g_capture : std::vector<Record>{};
}
bool Capture::contains(Level level, std::string_view message) const {
  for (const auto& r : records()) {
    if (r.level == level && r.message == message) return true;
  }
  return false;
}

}  // namespace velkarune::log
