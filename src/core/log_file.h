#pragma once
// The log's file output: one writer thread, its bounded queue and the file of the UTC day, and
// the retention of old files.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velkarune::log {

inline constexpr std::chrono::seconds kRetentionAge{1'209'600};  // 14 days

// Deletes plain files in the folder whose last write is more than 14 days before now.
void run_retention_pass(
    const std::filesystem::path& folder,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

class FileWriter {
 public:
  using Clock = std::chrono::system_clock;

  FileWriter(std::filesystem::path folder, std::size_t capacity,
             std::function<Clock::time_point()> clock);
  ~FileWriter();
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

  // Opens the day's file on the calling thread, then starts the writer.
  std::optional<std::string> start();
  bool thread_failed() const { return thread_failed_; }

  // Never waits for the disk; false when the queue is full and the line was dropped.
  bool enqueue(std::string line);
  // Waits until every line accepted before the call is written.
  void flush();

 private:
  void run();
  void write_batch(const std::vector<std::string>& batch);
  std::optional<std::string> open_day(Clock::time_point now);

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

}  // namespace velkarune::log
