#pragma once
// The launcher's structured logger: events with a level, a target (the module path below
// velkarune_launcher_lib, mirroring the source folders) and named fields. Lines go to the console
// and, when a log folder exists, to a UTC-daily file written by one writer thread through a bounded
// queue. Control characters inside messages and values are escaped, so no outside text can forge a
// line.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velkarune::log {

enum class Level { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

inline constexpr std::string_view kRootTarget = "velkarune_launcher_lib";

// One named field of an event; the value is kept as text, quoted when it came from a string.
struct Field {
  std::string name;
  std::string value;
  bool quoted = false;
};

Field field(std::string_view name, std::string_view value);
Field field(std::string_view name, const char* value);
Field field(std::string_view name, const std::string& value);
Field field(std::string_view name, bool value);
Field field(std::string_view name, std::int64_t value);
Field field(std::string_view name, std::uint64_t value);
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

// True when an event of this level and target passes the installed filter.
bool enabled(Level level, std::string_view target);

void write(Level level, std::string_view target, std::string message, std::vector<Field> fields = {});

inline void error(std::string_view target, std::string message, std::vector<Field> fields = {}) {
  write(Level::Error, target, std::move(message), std::move(fields));
}
inline void warn(std::string_view target, std::string message, std::vector<Field> fields = {}) {
  write(Level::Warn, target, std::move(message), std::move(fields));
}
inline void info(std::string_view target, std::string message, std::vector<Field> fields = {}) {
  write(Level::Info, target, std::move(message), std::move(fields));
}
inline void debug(std::string_view target, std::string message, std::vector<Field> fields = {}) {
  write(Level::Debug, target, std::move(message), std::move(fields));
}

// A filter in the start-up syntax: comma-separated directives, each a level ("info") or
// target=level ("velkarune_launcher_lib=debug"); the longest matching target prefix wins.
class Filter {
 public:
  static std::optional<Filter> parse(std::string_view text);
  static Filter default_filter();  // "info,velkarune_launcher_lib=debug"
  bool allows(Level level, std::string_view target) const;

 private:
  struct Directive {
    std::string target;  // empty: every target
    Level level;
  };
  std::vector<Directive> directives_;
};

struct LoggerOptions {
  Filter filter = Filter::default_filter();
  bool console_colors = true;
  // The log folder; none means console only.
  std::optional<std::filesystem::path> log_dir;
  // Console output; stderr when null (tests point it elsewhere).
  std::FILE* console = nullptr;
};

// Installs the process-wide logger (replacing an earlier one). Fails with a text when the file
// output cannot be built.
std::optional<std::string> install(const LoggerOptions& options);
// Waits until the writer thread has written every queued line (tests and orderly exit).
void flush();

// The start-up sequence of the log half of run: the filter from VELKARUNE_LOG, NO_COLOR, the log
// folder from log_dir(), the start-up message and the retention pass.
void init_from_environment();

// The log folder: the application-data folder joined with "logs"; none when that folder is unknown.
std::optional<std::filesystem::path> log_dir();

// Deletes plain files in the folder whose last write is more than 14 days before now.
void run_retention_pass(const std::filesystem::path& folder,
                        std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// Records every event written while it lives, whatever the filter (tests).
class Capture {
 public:
  Capture();
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  std::vector<Record> records() const;
  // True when an event of that level has exactly this message.
  bool contains(Level level, std::string_view message) const;
};

}  // namespace velkarune::log
