#include "platform/agent_processes.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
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
bool has_ended(const AgentProcess& killed) {
  const fs::path proc = fs::path("/proc") / std::to_string(killed.pid);
  auto now = read_stat(proc / "stat");
  if (!now || now->start_ticks != killed.start_ticks) return true;
  std::error_code ec;
  for (fs::directory_iterator it(proc / "task", ec), end; !ec && it != end; it.increment(ec)) {
    auto thread = read_stat(it->path() / "stat");
    if (thread && thread->state != 'Z' && thread->state != 'X') return false;
  }
  return true;
}

}  // namespace

std::optional<AgentProcess> inspect_process(int pid) {
  if (pid <= 0) return std::nullopt;
  fs::path proc = fs::path("/proc") / std::to_string(pid);
  struct stat info {};
  if (::stat(proc.c_str(), &info) != 0 || info.st_uid != ::getuid()) return std::nullopt;
  std::error_code ec;
  fs::path exe = fs::read_symlink(proc / "exe", ec);
  if (ec) return std::nullopt;
  auto fields = read_stat(proc / "stat");
  if (!fields) return std::nullopt;
  AgentProcess process;
  process.pid = pid;
  process.executable = exe.string();
  process.start_ticks = fields->start_ticks;
  return process;
}

AgentProcesses::AgentProcesses(fs::path record_file) : file_(std::move(record_file)) {}

std::vector<AgentProcess> AgentProcesses::read() const {
  std::vector<AgentProcess> out;
  std::ifstream in(file_);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    AgentProcess p;
    if (!(fields >> p.pid >> p.start_ticks)) continue;
    std::getline(fields >> std::ws, p.executable);
    if (!p.executable.empty()) out.push_back(std::move(p));
  }
  return out;
}

Result<void, std::string> AgentProcesses::write(const std::vector<AgentProcess>& processes) const {
  std::string text;
  for (const auto& p : processes) text += fmt::format("{} {} {}\n", p.pid, p.start_ticks, p.executable);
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

std::size_t AgentProcesses::kill_recorded(std::chrono::milliseconds end_limit) {
  std::lock_guard lock(mutex_);
  if (file_.empty()) return 0;
  std::vector<AgentProcess> killed;
  for (const AgentProcess& recorded : read()) {
    auto now = inspect_process(recorded.pid);
    if (!now || *now != recorded) continue;  // gone, or the pid belongs to another program now
    if (::kill(recorded.pid, SIGKILL) == 0) killed.push_back(recorded);
  }
  std::error_code ec;
  fs::remove(file_, ec);
  // A signalled process still holds its sockets until the kernel has torn it down; whoever kills
  // an agent to reuse its port waits for that.
  const auto deadline = std::chrono::steady_clock::now() + end_limit;
  while (!std::all_of(killed.begin(), killed.end(), has_ended) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return killed.size();
}

fs::path default_agent_record_file() {
  // A private folder of this user: no one else can plant records that point at our processes.
  if (auto runtime = user_runtime_dir()) return *runtime / "com.velkarune.launcher.agents";
  if (auto data = app_data_dir()) return *data / "agents";
  return {};
}

}  // namespace velkarune::platform
