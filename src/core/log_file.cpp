/*
 * Writes log lines to one file per UTC day from a background thread, and deletes old files.
 * Callers append to a bounded queue under the mutex; the thread swaps the whole queue out, writes
 * it with the mutex free, then raises the count that flush waits for. The descriptor and the file
 * name have no lock, so start opens the first file before the thread exists and only the thread
 * touches them while it runs. The destructor lets the thread empty the queue before it closes the
 * file.
 */
#include "core/log_file.h"
#include "core/log_file_internal.h"

#include <cerrno>
#include <ctime>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/log_line.h"
#include "core/logging.h"
#include "core/os_error.h"

namespace velkarune::log {

FileWriter::FileWriter(std::filesystem::path folder, std::size_t capacity,
                       std::function<Clock::time_point()> clock)
    : folder_(std::move(folder)), capacity_(capacity), clock_(std::move(clock)) {
  if (!clock_) clock_ = [] { return Clock::now(); };
}

FileWriter::~FileWriter() {
  if (thread_.joinable()) {
    {
      // Set under the mutex, so the writer cannot test the flag, miss the notification and then
      // sleep for good.
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }
  // Closed after the join, since the thread may still be writing its last lines to this
  // descriptor.
  if (fd_ >= 0) ::close(fd_);
}

std::optional<std::string> FileWriter::start() {
  if (auto problem = open_day(clock_())) return problem;
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error& e) {
    thread_failed_ = true;
    return fmt::format("failed to spawn the log-writer thread: {}", os_error_text(e.code()));
  }
  return std::nullopt;
}

bool FileWriter::enqueue(std::string line) {
  bool was_empty;
  {
    std::lock_guard lock(mutex_);
    // Counts waiting lines only. With a capacity of 100, a batch of 100 can be on its way to the
    // disk while 100 more wait here.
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

void FileWriter::flush() {
  std::unique_lock lock(mutex_);
  // The goal is fixed at the call, so lines that other threads add later do not prolong the wait.
  // With 10 accepted and 7 written, it ends once the count reaches 10.
  std::uint64_t target = accepted_;
  written_cv_.wait(lock, [&] { return written_ >= target; });
}

void FileWriter::run() {
  std::vector<std::string> batch;
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, and every line is written
      // The batch is empty here, so the swap leaves an empty queue that reuses its storage, and
      // the mutex is held just for the exchange.
      batch.swap(queue_);
    }
    write_batch(batch);
    {
      std::lock_guard lock(mutex_);
      // The count rises even when write_batch gave up on its lines; otherwise flush would wait for
      // ever for lines that are lost.
      written_ += batch.size();
    }
    written_cv_.notify_all();
    batch.clear();
  }
}

void FileWriter::write_batch(const std::vector<std::string>& batch) {
  // A failed switch to the new day keeps the old file, so lines are not lost; the next batch
  // tries again.
  (void)open_day(clock_());
  if (fd_ < 0) return;
  std::string buffer;
  for (const auto& line : batch) buffer += line;
  std::string_view rest = buffer;
  // One write may take just part of the buffer, so the loop goes on from the first byte not yet
  // written.
  while (!rest.empty()) {
    ssize_t n = ::write(fd_, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // disk full or similar: these lines are lost, later ones may fit
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::optional<std::string> FileWriter::open_day(Clock::time_point now) {
  std::string name = log_file_name(now);
  if (fd_ >= 0 && name == file_name_) return std::nullopt;
  std::filesystem::path path = folder_ / name;
  // Append mode lets a second start on the same day continue the file, and mode 0600 gives access
  // to its owner alone.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return fmt::format("could not open {}: {}", path.string(), last_os_error_text());
  // The old file is closed after the new one has opened, so a failure leaves both the descriptor
  // and the name as they were.
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  file_name_ = std::move(name);
  return std::nullopt;
}

std::string log_file_name(std::chrono::system_clock::time_point time) {
  std::tm c = utc_calendar(time);
  return fmt::format("velkarune-launcher.{:04}-{:02}-{:02}.log", c.tm_year + 1900, c.tm_mon + 1,
                     c.tm_mday);
}

void run_retention_pass(const std::filesystem::path& folder,
                        std::chrono::system_clock::time_point now) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    std::error_code entry_ec;
    // Looks at the entry itself, not at what a link points to, so symbolic links are left alone.
    auto status = it->symlink_status(entry_ec);
    if (entry_ec || !fs::is_regular_file(status)) continue;
    auto written = fs::last_write_time(it->path(), entry_ec);
    if (entry_ec) continue;
    // File times use another clock and are converted before the subtraction. A file exactly 14
    // days old is kept.
    if (now - std::chrono::file_clock::to_sys(written) <= kRetentionAge) continue;
    std::error_code remove_ec;
    fs::remove(it->path(), remove_ec);
    if (remove_ec) {
      warn(kRootTarget, fmt::format("log retention: could not remove {}: {}", it->path().string(),
                                    os_error_text(remove_ec)));
    }
  }
}

}  // namespace velkarune::log
