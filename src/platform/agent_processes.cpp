#include "platform/agent_processes.h"
#include "platform/agent_processes_internal.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "core/os_error.h"
#include "core/paths.h"
#include "core/store.h"
#include "platform/proc_files.h"

namespace velkarune::platform {
namespace fs = std::filesystem;

namespace {

struct StatFields {
  char state = '?';
  std::uint64_t start_ticks = 0;  // field 22: clock ticks after boot
};

// Fields of a /proc stat file; none when it cannot be read. The command name in parentheses may
// hold spaces; the fields after its last ")" are plain.
std::optional<StatFields> read_stat(const fs::path& stat_path) {
  const std::string stat_text = read_proc_file(stat_path);
  auto close = stat_text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat_text.substr(close + 1));
  std::string field;
  StatFields out;
  // After ")" come field 3 (state) onwards.
  for (int i = 3; i <= 22; ++i) {
    if (!(fields >> field)) return std::nullopt;
    if (i == 3) out.state = field.front();
  }
  out.start_ticks = std::strtoull(field.c_str(), nullptr, 10);
  return out;
}

// Ended: gone, another process under the same pid, or every thread a zombie: the files and
// sockets are closed once the last thread has gone, and only the parent's wait is left. The
// executable link cannot tell, as it goes while the process is still being torn down, and the
// leader alone can be a zombie while other threads still hold the files.
bool has_ended(const AgentProcess& process) {
  const fs::path proc = fs::path("/proc") / std::to_string(process.pid);
  auto now = read_stat(proc / "stat");
  if (!now || now->start_ticks != process.start_ticks) return true;
  std::error_code ec;
  for (fs::directory_iterator it(proc / "task", ec), end; !ec && it != end; it.increment(ec)) {
    auto thread = read_stat(it->path() / "stat");
    if (thread && thread->state != 'Z' && thread->state != 'X') return false;
  }
  return true;
}

// Whether the process now inspected is the recorded one, still running the recorded program.
bool runs_recorded_program(const AgentProcess& recorded, const AgentProcess& now) {
  if (recorded.pid != now.pid || recorded.start_ticks != now.start_ticks) return false;
  if (recorded.inode == 0) {
    // An earlier version's record: the path it ran then, which a replacement has marked since.
    constexpr std::string_view kReplaced = " (deleted)";
    std::string_view path = now.executable;
    if (path.ends_with(kReplaced)) path.remove_suffix(kReplaced.size());
    return path == recorded.executable;
  }
  return recorded.uid == now.uid && recorded.device == now.device && recorded.inode == now.inode;
}

void wait_until_ended(const std::vector<AgentProcess>& processes, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!std::all_of(processes.begin(), processes.end(), has_ended) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace

std::optional<AgentProcess> inspect_process(int pid) {
  if (pid <= 0) return std::nullopt;
  fs::path proc = fs::path("/proc") / std::to_string(pid);
  struct stat info {};
  if (::stat(proc.c_str(), &info) != 0 || info.st_uid != ::getuid()) return std::nullopt;
  struct stat program {};
  if (::stat((proc / "exe").c_str(), &program) != 0) return std::nullopt;
  std::error_code ec;
  fs::path exe = fs::read_symlink(proc / "exe", ec);
  if (ec) return std::nullopt;
  auto fields = read_stat(proc / "stat");
  if (!fields) return std::nullopt;
  AgentProcess process;
  process.pid = pid;
  process.start_ticks = fields->start_ticks;
  process.uid = info.st_uid;
  process.device = program.st_dev;
  process.inode = program.st_ino;
  process.executable = exe.string();
  return process;
}

AgentProcesses::AgentProcesses(fs::path record_file) : file_(std::move(record_file)) {}

// One line a process: "pid start_ticks uid device inode executable"; an earlier version wrote
// "pid start_ticks executable", told apart by the path's leading "/".
std::vector<AgentProcess> AgentProcesses::read() const {
  std::vector<AgentProcess> out;
  std::ifstream in(file_);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    AgentProcess p;
    if (!(fields >> p.pid >> p.start_ticks >> std::ws)) continue;
    if (fields.peek() != '/' && !(fields >> p.uid >> p.device >> p.inode >> std::ws)) continue;
    std::getline(fields, p.executable);
    if (!p.executable.empty()) out.push_back(std::move(p));
  }
  return out;
}

Result<void, std::string> AgentProcesses::write(const std::vector<AgentProcess>& processes) const {
  std::string text;
  for (const auto& p : processes) {
    text += fmt::format("{} {} {} {} {} {}\n", p.pid, p.start_ticks, p.uid, p.device, p.inode,
                        p.executable);
  }
  if (auto written = write_file_atomically(file_, text); !written.ok()) {
    return Failure{"could not replace " + file_.string() + ": " + written.error()};
  }
  return {};
}

Result<void, std::string> AgentProcesses::add(int pid) {
  auto process = inspect_process(pid);
  if (!process) return Failure{"no process " + std::to_string(pid) + " of this user"};
  std::lock_guard lock(mutex_);
  auto processes = read();
  std::erase_if(processes, [&](const AgentProcess& p) { return p.pid == pid; });
  processes.push_back(std::move(*process));
  return write(processes);
}

void AgentProcesses::remove(int pid) {
  std::lock_guard lock(mutex_);
  auto processes = read();
  std::erase_if(processes, [&](const AgentProcess& p) { return p.pid == pid; });
  (void)write(processes);
}

std::vector<AgentProcess> AgentProcesses::recorded() const {
  std::lock_guard lock(mutex_);
  return read();
}

AgentStop AgentProcesses::stop_recorded(const AgentStopBounds& bounds) {
  AgentStop outcome;
  if (file_.empty()) return outcome;
  // The lock covers the record file only, never the waits: a stop under way (before a start, or
  // the service's shutdown) must not hold the exit's stop past its own bounds.
  std::vector<AgentProcess> asked;
  {
    std::lock_guard lock(mutex_);
    for (AgentProcess& recorded : read()) {
      if (has_ended(recorded)) continue;  // its pid is free, or names another process now
      auto now = inspect_process(recorded.pid);
      if (now && runs_recorded_program(recorded, *now) && ::kill(recorded.pid, SIGTERM) == 0)
        asked.push_back(std::move(recorded));
    }
  }
  outcome.stopped = asked.size();
  wait_until_ended(asked, bounds.grace);
  std::vector<AgentProcess> killed;
  for (AgentProcess& process : asked) {
    if (has_ended(process)) continue;
    // Not ended means the same start time: the pid still names the process that was asked.
    if (::kill(process.pid, SIGKILL) == 0) killed.push_back(std::move(process));
  }
  outcome.killed = killed.size();
  // A signalled process still holds its sockets until the kernel has torn it down; whoever stops
  // an agent to reuse its port waits for that.
  wait_until_ended(killed, bounds.end_limit);
  // The record as it is now (an agent may have been added meanwhile), without the processes that
  // have ended: one not signalled, or not yet gone, stays for the next stop.
  std::lock_guard lock(mutex_);
  auto kept = read();
  std::erase_if(kept, [](const AgentProcess& process) { return has_ended(process); });
  if (kept.empty()) {
    std::error_code ec;
    fs::remove(file_, ec);
  } else {
    (void)write(kept);
  }
  return outcome;
}

fs::path default_agent_record_file() {
  // A private folder of this user: no one else can plant records that point at our processes.
  if (auto runtime = user_runtime_dir()) return *runtime / "com.velkarune.launcher.agents";
  if (auto data = app_data_dir()) return *data / "agents";
  return {};
}

}  // namespace velkarune::platform
