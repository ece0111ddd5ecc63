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

#include "core/log_filter.h"
#include "core/log_line.h"
#include "core/log_record.h"

namespace velkarune::log {

inline constexpr std::size_t kWriterQueueLines = 128'000;

void write(Level level, std::string_view target, std::string message,
           std::vector<Field> fields = {});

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

// The start-up sequence of the log half of run: the filter from VELKARUNE_LOG, NO_COLOR, the log
// folder from log_dir(), the start-up message and the retention pass. When the day's file cannot
// be opened the console output carries on alone, after a WARN that says so. When the writer
// thread cannot be started the process ends with a message on stderr and status 1.
void init_from_environment();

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
