#include "core/logging.h"

#include <atomic>
#include <memory>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/os_error.h"
#include "core/paths.h"
#include "core/unicode.h"

namespace velkarune::log {

namespace {

using Clock = std::chrono::system_clock;

// ---------------------------------------------------------------------------------------------
// Line form

std::tm utc_calendar(Clock::time_point time, std::chrono::microseconds* sub_second = nullptr) {
  auto seconds = std::chrono::floor<std::chrono::seconds>(time);
  if (sub_second) *sub_second = std::chrono::duration_cast<std::chrono::microseconds>(time - seconds);
  std::time_t t = Clock::to_time_t(Clock::time_point(seconds));
  std::tm calendar{};
  ::gmtime_r(&t, &calendar);
  return calendar;
}

void append_time_stamp(std::string& out, Clock::time_point time) {
  std::chrono::microseconds micros{};
  std::tm c = utc_calendar(time, &micros);
  fmt::format_to(std::back_inserter(out), "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", c.tm_year + 1900,
                 c.tm_mon + 1, c.tm_mday, c.tm_hour, c.tm_min, c.tm_sec, micros.count());
}

// Code points that move the cursor, end a line in some viewers or reorder the text around them.
bool is_hidden_control(char32_t cp) {
  return (cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029 || cp == 0x061C || cp == 0x200E ||
         cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

// Writes text so that it stays on one line and shows every control character. Inside quotes the
// quote and the backslash are escaped too, so a value cannot end its quotes early.
void append_escaped(std::string& out, std::string_view text, bool quoted) {
  auto sink = std::back_inserter(out);
  for (std::size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (c == '\n') {
        out += "\\n";
      } else if (c == '\r') {
        out += "\\r";
      } else if (c == '\t') {
        out += "\\t";
      } else if (c < 0x20 || c == 0x7F) {
        fmt::format_to(sink, "\\u{:04x}", c);
      } else if (quoted && (c == '"' || c == '\\')) {
        out += '\\';
        out += static_cast<char>(c);
      } else {
        out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    const unicode::Decoded decoded = unicode::decode_at(text, i);
    if (!decoded.valid) {
      fmt::format_to(sink, "\\x{:02x}", c);
      ++i;
    } else if (is_hidden_control(decoded.code_point)) {
      fmt::format_to(sink, "\\u{:04x}", static_cast<std::uint32_t>(decoded.code_point));
      i += decoded.length;
    } else {
      out.append(text.substr(i, decoded.length));
      i += decoded.length;
    }
  }
}

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return " WARN";
    case Level::Info: return " INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "?????";
}

std::string_view level_color(Level level) {
  switch (level) {
    case Level::Error: return "\x1b[31m";
    case Level::Warn: return "\x1b[33m";
    case Level::Info: return "\x1b[32m";
    case Level::Debug: return "\x1b[34m";
    case Level::Trace: return "\x1b[35m";
  }
  return "";
}

constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kItalic = "\x1b[3m";

// ---------------------------------------------------------------------------------------------
// Filter syntax

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    if (x != b[i]) return false;
  }
  return true;
}

// The highest level a directive lets pass: 0 for "off".
std::optional<int> parse_level(std::string_view text) {
  static constexpr std::pair<std::string_view, int> kNames[] = {
      {"off", 0}, {"error", 1}, {"warn", 2}, {"info", 3}, {"debug", 4}, {"trace", 5}};
  for (const auto& [name, value] : kNames) {
    if (equals_ignoring_case(text, name)) return value;
  }
  return std::nullopt;
}

// A module path: identifiers joined by "::".
bool is_target(std::string_view text) {
  if (text.empty()) return false;
  std::size_t segment = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == ':') {
      if (segment == 0 || i + 1 >= text.size() || text[i + 1] != ':') return false;
      ++i;
      segment = 0;
      if (i + 1 >= text.size()) return false;
      continue;
    }
    bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!word) return false;
    ++segment;
  }
  return true;
}

bool target_matches(std::string_view prefix, std::string_view target) {
  if (prefix.empty()) return true;
  if (target.size() < prefix.size() || target.substr(0, prefix.size()) != prefix) return false;
  return target.size() == prefix.size() || target.substr(prefix.size(), 2) == "::";
}

// ---------------------------------------------------------------------------------------------
// The file output: the writer thread, its bounded queue and the daily file.

class FileWriter {
 public:
  FileWriter(std::filesystem::path folder, std::size_t capacity, std::function<Clock::time_point()> clock)
      : folder_(std::move(folder)), capacity_(capacity), clock_(std::move(clock)) {
    if (!clock_) clock_ = [] { return Clock::now(); };
  }
  ~FileWriter() {
    if (thread_.joinable()) {
      {
        std::lock_guard lock(mutex_);
        stopping_ = true;
      }
      wake_.notify_one();
      thread_.join();
    }
    if (fd_ >= 0) ::close(fd_);
  }
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

  // Opens the day's file on the calling thread, then starts the writer.
  std::optional<std::string> start() {
    if (auto problem = open_day(clock_())) return problem;
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error& e) {
      thread_failed_ = true;
      return fmt::format("failed to spawn the log-writer thread: {}", os_error_text(e.code()));
    }
    return std::nullopt;
  }
  bool thread_failed() const { return thread_failed_; }

  // Never waits for the disk; false when the queue is full and the line was dropped.
  bool enqueue(std::string line) {
    bool was_empty;
    {
      std::lock_guard lock(mutex_);
      if (queue_.size() >= capacity_) return false;
      was_empty = queue_.empty();
      queue_.push_back(std::move(line));
      ++accepted_;
    }
    // The writer only sleeps on an empty queue; while it is busy, lines just pile up for its next
    // batch and the caller saves the wake-up.
    if (was_empty) wake_.notify_one();
    return true;
  }

  void flush() {
    std::unique_lock lock(mutex_);
    std::uint64_t target = accepted_;
    written_cv_.wait(lock, [&] { return written_ >= target; });
  }

 private:
  void run() {
    std::vector<std::string> batch;
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;  // stopping, and every line is written
        batch.swap(queue_);
      }
      write_batch(batch);
      {
        std::lock_guard lock(mutex_);
        written_ += batch.size();
      }
      written_cv_.notify_all();
      batch.clear();
    }
  }

  void write_batch(const std::vector<std::string>& batch) {
    // A failed switch to the new day keeps the old file, so lines are not lost; the next batch
    // tries again.
    (void)open_day(clock_());
    if (fd_ < 0) return;
    std::string buffer;
    for (const auto& line : batch) buffer += line;
    std::string_view rest = buffer;
    while (!rest.empty()) {
      ssize_t n = ::write(fd_, rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;  // disk full or similar: these lines are lost, later ones may fit
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  std::optional<std::string> open_day(Clock::time_point now) {
    std::string name = log_file_name(now);
    if (fd_ >= 0 && name == file_name_) return std::nullopt;
    std::filesystem::path path = folder_ / name;
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return fmt::format("could not open {}: {}", path.string(), last_os_error_text());
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
    file_name_ = std::move(name);
    return std::nullopt;
  }

  const std::filesystem::path folder_;
  const std::size_t capacity_;
  std::function<Clock::time_point()> clock_;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable written_cv_;
  std::vector<std::string> queue_;
  std::uint64_t accepted_ = 0;
  std::uint64_t written_ = 0;
  bool stopping_ = false;

  // Owned by the writer thread once it runs.
  int fd_ = -1;
  std::string file_name_;

  bool thread_failed_ = false;
  std::thread thread_;
};

// ---------------------------------------------------------------------------------------------
// The installed logger

struct Logger {
  Filter filter;
  bool colors = true;
  std::FILE* console = stderr;
  std::mutex console_mutex;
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
  ~DrainAtExit() { installed().store(nullptr); }
} g_drain_at_exit;

struct Captures {
  std::mutex mutex;
  std::vector<std::shared_ptr<Capture::Sink>> sinks;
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
    logger->file = std::make_unique<FileWriter>(*options.log_dir, options.queue_capacity, options.file_clock);
    if (auto problem = logger->file->start()) {
      return {logger->file->thread_failed() ? InstallFailure::WriterThread : InstallFailure::FileOutput, *problem};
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

// ---------------------------------------------------------------------------------------------

Field field(std::string_view name, std::string_view value) { return {std::string(name), std::string(value), true}; }
Field field(std::string_view name, const char* value) { return field(name, std::string_view(value)); }
Field field(std::string_view name, const std::string& value) { return field(name, std::string_view(value)); }
Field field(std::string_view name, const std::filesystem::path& value) { return field(name, value.string()); }
Field field(std::string_view name, bool value) { return {std::string(name), value ? "true" : "false", false}; }
Field field(std::string_view name, std::int64_t value) { return {std::string(name), std::to_string(value), false}; }
Field field(std::string_view name, std::uint64_t value) { return {std::string(name), std::to_string(value), false}; }
Field field(std::string_view name, long long value) { return {std::string(name), std::to_string(value), false}; }
Field field(std::string_view name, unsigned long long value) {
  return {std::string(name), std::to_string(value), false};
}
Field field(std::string_view name, int value) { return {std::string(name), std::to_string(value), false}; }
Field field(std::string_view name, unsigned value) { return {std::string(name), std::to_string(value), false}; }
Field field(std::string_view name, double value) { return {std::string(name), fmt::format("{}", value), false}; }

std::string format_line(const Record& record, bool colors) {
  std::string line;
  line.reserve(64 + record.target.size() + record.message.size());
  if (colors) line += kDim;
  append_time_stamp(line, record.time);
  if (colors) line += kReset;
  line += ' ';
  if (colors) line += level_color(record.level);
  line += level_name(record.level);
  if (colors) line += kReset;
  line += ' ';
  if (colors) line += kDim;
  append_escaped(line, record.target, false);
  line += ':';
  if (colors) line += kReset;
  line += ' ';
  append_escaped(line, record.message, false);
  for (const auto& f : record.fields) {
    line += ' ';
    if (colors) line += kItalic;
    append_escaped(line, f.name, false);
    if (colors) line += kReset;
    line += '=';
    if (f.quoted) line += '"';
    append_escaped(line, f.value, f.quoted);
    if (f.quoted) line += '"';
  }
  return line;
}

std::optional<Filter> Filter::parse(std::string_view text) {
  Filter filter;
  while (true) {
    std::size_t comma = text.find(',');
    std::string_view part = trim(text.substr(0, comma));
    if (!part.empty()) {
      std::size_t equals = part.find('=');
      std::string_view target = equals == std::string_view::npos ? std::string_view() : trim(part.substr(0, equals));
      std::string_view level = equals == std::string_view::npos ? part : trim(part.substr(equals + 1));
      if (equals != std::string_view::npos && !is_target(target)) return std::nullopt;
      auto max_level = parse_level(level);
      if (!max_level) return std::nullopt;
      filter.directives_.push_back({std::string(target), *max_level});
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  if (filter.directives_.empty()) return std::nullopt;
  return filter;
}

Filter Filter::default_filter() {
  Filter filter;
  filter.directives_ = {{"", static_cast<int>(Level::Info)}, {std::string(kRootTarget), static_cast<int>(Level::Debug)}};
  return filter;
}

Filter Filter::from_override(const std::optional<std::string>& value) {
  if (value) {
    if (auto parsed = parse(*value)) return *parsed;
  }
  return default_filter();
}

bool Filter::allows(Level level, std::string_view target) const {
  const Directive* best = nullptr;
  for (const auto& directive : directives_) {
    // Later directives win a tie, as a later word on the command line would.
    if (target_matches(directive.target, target) && (!best || directive.target.size() >= best->target.size())) {
      best = &directive;
    }
  }
  return best && static_cast<int>(level) <= best->max_level;
}

bool enabled(Level level, std::string_view target) {
  if (captures().count.load(std::memory_order_relaxed) > 0) return true;
  auto logger = installed().load();
  return logger && logger->filter.allows(level, target);
}

void write(Level level, std::string_view target, std::string message, std::vector<Field> fields) {
  auto now = Clock::now();
  bool captured = captures().count.load(std::memory_order_relaxed) > 0;
  auto logger = installed().load();
  bool to_console = logger && logger->filter.allows(level, target);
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
      if (logger->colors) {
        line = format_line(record, false);
        line += '\n';
      }
      logger->file->enqueue(std::move(line));
    }
  }
  if (captured) {
    auto& all = captures();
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
  if (logger->file) logger->file->flush();
  std::lock_guard lock(logger->console_mutex);
  std::fflush(logger->console);
}

void uninstall() { installed().store(nullptr); }

void init_from_environment() {
  LoggerOptions options;
  options.filter = Filter::from_override(env_var(kFilterVariable));
  auto no_color = env_var("NO_COLOR");
  options.console_colors = !no_color || no_color->empty();

  auto folder = log_dir();
  if (!folder) {
    (void)install(options);
    warn(kRootTarget, "logging: no APPDATA, file sink disabled");
    return;
  }
  (void)create_private_directories(*folder);

  options.log_dir = folder;
  auto [failure, text] = install_logger(options);
  if (failure == InstallFailure::WriterThread) {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::exit(1);
  }
  if (failure == InstallFailure::FileOutput) {
    // The launcher stays usable without its file: the console carries on and says why.
    options.log_dir.reset();
    (void)install(options);
    warn(kRootTarget, "logging: could not open the log file, file sink disabled", {field("err", text)});
  } else {
    // Asked again, as the folder is reported the way the rest of the program sees it.
    auto reported = log_dir();
    info(kRootTarget, fmt::format("logging: file sink at {}", (reported ? *reported : *folder).string()));
  }
  run_retention_pass(*folder);
}

std::optional<std::filesystem::path> log_dir() {
  auto dir = app_data_dir();
  if (!dir) return std::nullopt;
  return *dir / "logs";
}

std::string log_file_name(std::chrono::system_clock::time_point time) {
  std::tm c = utc_calendar(time);
  return fmt::format("velkarune-launcher.{:04}-{:02}-{:02}.log", c.tm_year + 1900, c.tm_mon + 1, c.tm_mday);
}

void run_retention_pass(const std::filesystem::path& folder, std::chrono::system_clock::time_point now) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    std::error_code entry_ec;
    auto status = it->symlink_status(entry_ec);
    if (entry_ec || !fs::is_regular_file(status)) continue;
    auto written = fs::last_write_time(it->path(), entry_ec);
    if (entry_ec) continue;
    if (now - std::chrono::file_clock::to_sys(written) <= kRetentionAge) continue;
    std::error_code remove_ec;
    fs::remove(it->path(), remove_ec);
    if (remove_ec) {
      warn(kRootTarget,
           fmt::format("log retention: could not remove {}: {}", it->path().string(), os_error_text(remove_ec)));
    }
  }
}

Capture::Capture() : sink_(std::make_shared<Sink>()) {
  auto& all = captures();
  std::lock_guard lock(all.mutex);
  all.sinks.push_back(sink_);
  all.count.fetch_add(1);
}

Capture::~Capture() {
  auto& all = captures();
  std::lock_guard lock(all.mutex);
  std::erase(all.sinks, sink_);
  all.count.fetch_sub(1);
}

std::vector<Record> Capture::records() const {
  std::lock_guard lock(sink_->mutex);
  return sink_->records;
}

bool Capture::contains(Level level, std::string_view message) const {
  std::lock_guard lock(sink_->mutex);
  for (const auto& r : sink_->records) {
    if (r.level == level && r.message == message) return true;
  }
  return false;
}

}  // namespace velkarune::log
