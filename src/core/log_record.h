#pragma once
// What one log event is: its level, target, message and named fields.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace velkarune::log {

enum class Level { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

inline constexpr std::string_view kRootTarget = "velkarune_launcher_lib";
// The environment variable whose value, when it parses, replaces the default filter.
inline constexpr const char* kFilterVariable = "VELKARUNE_LOG";

// One named field of an event; the value is kept as text, quoted when it came from a string.
struct Field {
  std::string name;
  std::string value;
  bool quoted = false;
};

Field field(std::string_view name, std::string_view value);
Field field(std::string_view name, const char* value);
Field field(std::string_view name, const std::string& value);
Field field(std::string_view name, const std::filesystem::path& value);
Field field(std::string_view name, bool value);
Field field(std::string_view name, std::int64_t value);
Field field(std::string_view name, std::uint64_t value);
Field field(std::string_view name, long long value);
Field field(std::string_view name, unsigned long long value);
Field field(std::string_view name, int value);
Field field(std::string_view name, unsigned value);
Field field(std::string_view name, double value);

struct Record {
  std::chrono::system_clock::time_point time;
  Level level;
  std::string target;
  std::string message;
  std::vector<Field> fields;
};

}  // namespace velkarune::log
