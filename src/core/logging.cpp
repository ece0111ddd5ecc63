/*
 * Sends each log event to the console and file of the installed logger, and to the captures open
 * at that time. write takes its own reference to the logger, applies the filter, prints under the
 * console's lock and leaves file lines to the FileWriter's queue; captures receive the event
 * whatever the filter says. A logger is fully built and started before it is swapped into the
 * slot, so a failed start leaves the earlier one in place. init_from_environment chooses the
 * options and falls back to the console alone when the file cannot be opened.
 */
#include "core/logging.h"
#include "core/logging_internal.h"

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "core/log_file.h"
#include "core/paths.h"

namespace velkarune::log {

namespace {

using Clock = std::chrono::system_clock;

// ---------------------------------------------------------------------------------------------
// The installed logger

struct Logger {
  Filter filter;
  bool colors = true;
  std::FILE* console = stderr;
  std::mutex console_mutex;
  // Null when no folder was given. Its destructor writes out the queue, so whoever drops the last
  // reference to the logger waits for the disk.
  std::unique_ptr<FileWriter> file;
};

// The slot of the installed logger. Each event takes its own reference, so a logger replaced
// meanwhile lives until its last event is out; the replaced one is released outside the lock, as
// its end waits for the writer to finish.
class LoggerSlot {
 public:
  std::shared_ptr<Logger> load() {
    std::lock_guard lock(mutex_);
    return logger_;
  }
  void store(std::shared_ptr<Logger> logger) {
    {
      std::lock_guard lock(mutex_);
      // The swap leaves the old logger in the parameter, which is released on return, after the
      // guard's block has ended.
      logger_.swap(logger);
    }
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<Logger> logger_;
};

// Never destroyed: a thread may still log while the process exits.
LoggerSlot& installed() {
  static auto* slot = new LoggerSlot();
  return *slot;
}

// At orderly exit the queued lines are written and the writer thread ends.
struct DrainAtExit {
  // If another thread is in the middle of an event, that thread holds the last reference and does
  // the draining when it finishes.
  ~DrainAtExit() { installed().store(nullptr); }
} g_drain_at_exit;

struct Captures {
  std::mutex mutex;
  std::vector<std::shared_ptr<Capture::Sink>> sinks;
  // Mirrors the number of sinks, so that enabled and write can skip the mutex while no capture is
  // open.
  std::atomic<int> count{0};
};

Captures& captures() {
  static auto* all = new Captures();
  return *all;
}

enum class InstallFailure { None, FileOutput, WriterThread };

std::pair<InstallFailure, std::string> install_logger(const LoggerOptions& options) {
  auto logger = std::make_shared<Logger>();
  logger->filter = options.filter;
  logger->colors = options.console_colors;
  logger->console = options.console ? options.console : stderr;
  if (options.log_dir) {
    logger->file =
        std::make_unique<FileWriter>(*options.log_dir, options.queue_capacity, options.file_clock);
    // The message is copied into the result, as the new logger and its FileWriter end with this
    // return.
    if (auto problem = logger->file->start()) {
      return {
          logger->file->thread_failed() ? InstallFailure::WriterThread : InstallFailure::FileOutput,
          *problem};
    }
  }
  installed().store(std::move(logger));
  return {InstallFailure::None, {}};
}

}  // namespace

struct Capture::Sink {
  mutable std::mutex mutex;
  std::vector<Record> records;
};

bool enabled(Level level, std::string_view target) {
  // An open capture wants every event, so callers that ask first must not skip what the filter
  // would drop.
  if (captures().count.load(std::memory_order_relaxed) > 0) return true;
  auto logger = installed().load();
  return logger && logger->filter.allows(level, target);
}

void write(Level level, std::string_view target, std::string message, std::vector<Field> fields) {
  auto now = Clock::now();
  bool captured = captures().count.load(std::memory_order_relaxed) > 0;
  // Loaded once, so the filter, the console and the file used below belong to the same logger even
  // if it is replaced meanwhile.
  auto logger = installed().load();
  bool to_console = logger && logger->filter.allows(level, target);
  // Higher numbers are more detailed levels: Error, Warn and Info reach the file, while Debug and
  // Trace stay on the console even when the filter lets them pass.
  bool to_file = to_console && logger->file && level <= Level::Info;
  if (!captured && !to_console) return;

  Record record{now, level, std::string(target), std::move(message), std::move(fields)};
  if (to_console) {
    std::string line = format_line(record, logger->colors);
    line += '\n';
    {
      std::lock_guard lock(logger->console_mutex);
      std::fwrite(line.data(), 1, line.size(), logger->console);
    }
    if (to_file) {
      // The file gets no colour codes. A line made without colours is reused as it is.
      if (logger->colors) {
        line = format_line(record, false);
        line += '\n';
      }
      // The result is ignored: when the queue is full the file misses this line, but the caller
      // does not wait for the disk.
      logger->file->enqueue(std::move(line));
    }
  }
  if (captured) {
    auto& all = captures();
    // The list is locked before a sink. Code that ever needs both locks must keep this order, or
    // two threads could block each other.
    std::lock_guard lock(all.mutex);
    for (const auto& sink : all.sinks) {
      std::lock_guard sink_lock(sink->mutex);
      sink->records.push_back(record);
    }
  }
}

std::optional<std::string> install(const LoggerOptions& options) {
  auto [failure, text] = install_logger(options);
  if (failure == InstallFailure::None) return std::nullopt;
  return text;
}

void flush() {
  auto logger = installed().load();
  if (!logger) return;
  // The reference taken above keeps the writer alive during this wait, even if another thread
  // uninstalls the logger.
  if (logger->file) logger->file->flush();
  std::lock_guard lock(logger->console_mutex);
  std::fflush(logger->console);
}

void uninstall() { installed().store(nullptr); }

void init_from_environment() {
  LoggerOptions options;
  options.filter = Filter::from_override(env_var(kFilterVariable));
  auto no_color = env_var("NO_COLOR");
  // A NO_COLOR that is set but empty leaves the colours on; any other value turns them off.
  options.console_colors = !no_color || no_color->empty();

  auto folder = log_dir();
  if (!folder) {
    (void)install(options);
    // Comes after the install, so that the warning has a console to go to.
    warn(kRootTarget, "logging: no APPDATA, file sink disabled");
    return;
  }
  (void)create_private_directories(*folder);

  options.log_dir = folder;
  auto [failure, text] = install_logger(options);
  if (failure == InstallFailure::WriterThread) {
    // The new logger was not installed, so the text goes straight to stderr before the program
    // ends.
    std::fprintf(stderr, "%s\n", text.c_str());
    std::exit(1);
  }
  if (failure == InstallFailure::FileOutput) {
    // The launcher stays usable without its file: the console carries on and says why.
    options.log_dir.reset();
    (void)install(options);
    warn(kRootTarget, "logging: could not open the log file, file sink disabled",
         {field("err", text)});
  } else {
    // Asked again, as the folder is reported the way the rest of the program sees it.
    auto reported = log_dir();
    info(kRootTarget,
         fmt::format("logging: file sink at {}", (reported ? *reported : *folder).string()));
  }
  // Runs once a logger is installed, so its own warnings can be seen, and also when the log file
  // could not be opened.
  run_retention_pass(*folder);
}

std::optional<std::filesystem::path> log_dir() {
  auto dir = app_data_dir();
  if (!dir) return std::nullopt;
  return *dir / "logs";
}

Capture::Capture() : sink_(std::make_shared<Sink>()) {
  auto& all = captures();
  std::lock_guard lock(all.mutex);
  all.sinks.push_back(sink_);
  // Raised while the list is still locked: a thread that sees the new count has to wait for the
  // mutex and then finds the sink in the list.
  all.count.fetch_add(1);
}

Capture::~Capture() {
  auto& all = captures();
  std::lock_guard lock(all.mutex);
  // Compares pointers, so just this capture's sink goes. As write holds the same mutex while it
  // appends, no event reaches the sink afterwards.
  std::erase(all.sinks, sink_);
  all.count.fetch_sub(1);
}

std::vector<Record> Capture::records() const {
  std::lock_guard lock(sink_->mutex);
  // Returns a copy made under the lock, so the caller can read it while other threads go on
  // logging.
  return sink_->records;
}

bool Capture::contains(Level level, std::string_view message) const {
  std::lock_guard lock(sink_->mutex);
  for (const auto& r : sink_->records) {
    // Both must be equal: a more severe level or a message that merely contains the text does not
    // count.
    if (r.level == level && r.message == message) return true;
  }
  return false;
}

}  // namespace velkarune::log
