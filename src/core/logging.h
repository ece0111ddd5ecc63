#pragma once
// The launcher's structured logger: events with a level, a target (the module path below
// velkarune_launcher_lib, mirroring the source folders) and named fields. Lines go to the console
// and, when a log folder exists, to a UTC-daily file written by one writer thread through a bounded
// queue. Control characters inside messages and values are escaped, so no outside text can forge a
// line.
//
// Threads: every function here may be called from any thread. The console line is written on the
// calling thread (one write per line, so lines never interleave); the file line is handed to the
// writer thread and the caller never waits for the disk. When the writer's queue is full the new
// line is dropped.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velkarune::log {

enum class Level { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

inline constexpr std::string_view kRootTarget = "velkarune_launcher_lib";
// The environment variable whose value, when it parses, replaces the default filter.
inline constexpr const char* kFilterVariable = "VELKARUNE_LOG";
inline constexpr std::size_t kWriterQueueLines = 128'000;
inline constexpr std::chrono::seconds kRetentionAge{1'209'600};  // 14 days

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

// True when an event of this level and target would be written or recorded by a live Capture.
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
// target=level ("velkarune_launcher_lib=debug"); levels are error, warn, info, debug, trace and
// off, in any case. The directive with the longest target that is a prefix of the event's target
// at a "::" boundary wins; a bare level is the directive for every target; a target that no
// directive matches is off.
class Filter {
 public:
  // None when the text is not a filter (an unknown level, an empty or malformed directive, or no
  // directive at all).
  static std::optional<Filter> parse(std::string_view text);
  static Filter default_filter();  // "info,velkarune_launcher_lib=debug"
  // The override's value when it is set and parses, else the default filter.
  static Filter from_override(const std::optional<std::string>& value);
  bool allows(Level level, std::string_view target) const;

 private:
  struct Directive {
    std::string target;  // empty: every target
    int max_level;       // 0 = off, else the highest Level that passes
  };
  std::vector<Directive> directives_;
};

// The single-line form of an event: UTC time stamp with microseconds, level, target, message and
// the fields as name=value, string values quoted. Colours are terminal escape codes.
std::string format_line(const Record& record, bool colors);

struct LoggerOptions {
  Filter filter = Filter::default_filter();
  bool console_colors = true;
  // The log folder; none means console only.
  std::optional<std::filesystem::path> log_dir;
  // Console output; stderr when null (tests point it elsewhere).
  std::FILE* console = nullptr;
  // Lines the writer thread may hold before new ones are dropped.
  std::size_t queue_capacity = kWriterQueueLines;
  // The clock that dates the log file (the writer asks it before each batch of lines); the system
  // clock when empty. Tests move it across midnight.
  std::function<std::chrono::system_clock::time_point()> file_clock;
};

// Installs the process-wide logger (replacing an earlier one, whose queued lines are written
// first). Fails with a text, installing nothing, when the file output cannot be built: the day's
// file cannot be opened or the writer thread cannot be started.
std::optional<std::string> install(const LoggerOptions& options);
// Waits until the writer thread has written every line queued before the call.
void flush();
// Removes the installed logger after its queued lines are written; events then reach only live
// Captures (tests).
void uninstall();

// The start-up sequence of the log half of run: the filter from VELKARUNE_LOG, NO_COLOR, the log
// folder from log_dir(), the start-up message and the retention pass. When the day's file cannot
// be opened the console output carries on alone, after a WARN that says so. When the writer
// thread cannot be started the process ends with a message on stderr and status 1.
void init_from_environment();

// The log folder: the application-data folder joined with "logs"; none when that folder is unknown.
std::optional<std::filesystem::path> log_dir();

// The file name for a UTC day: "velkarune-launcher.YYYY-MM-DD.log".
std::string log_file_name(std::chrono::system_clock::time_point time);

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

  struct Sink;

 private:
  std::shared_ptr<Sink> sink_;
};

}  // namespace velkarune::log
