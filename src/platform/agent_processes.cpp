#include "platform/agent_processes.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/os_error.h"
#include "core/paths.h"

namespace velkarune::platform {
namespace fs = std::filesystem;

std::optional<AgentProcess> inspect_process(int pid) {
  if (pid <= 0) return std::nullopt;
  fs::path proc = fs::path("/proc") / std::to_string(pid);
  struct stat info {};
  if (::stat(proc.c_str(), &info) != 0 || info.st_uid != ::getuid()) return std::nullopt;
  std::error_code ec;
  fs::path exe = fs::read_symlink(proc / "exe", ec);
  if (ec) return std::nullopt;
  std::ifstream stat_file(proc / "stat");
  std::string stat_text((std::istreambuf_iterator<char>(stat_file)), std::istreambuf_iterator<char>());
  // The command name in parentheses may hold spaces; the fields after its last ")" are plain.
  auto close = stat_text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat_text.substr(close + 1));
  std::string field;
  // After ")" come field 3 (state) onwards; the start time is field 22.
  for (int i = 3; i <= 22; ++i) {
    if (!(fields >> field)) return std::nullopt;
  }
  AgentProcess process;
  process.pid = pid;
  process.executable = exe.string();
  process.start_ticks = std::strtoull(field.c_str(), nullptr, 10);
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
  std::error_code ec;
  if (file_.has_parent_path()) fs::create_directories(file_.parent_path(), ec);
  fs::path temp = file_;
  temp += ".tmp";
  {
    std::ofstream out(temp, std::ios::trunc);
    if (!out) return Failure{"could not write " + temp.string() + ": " + os_error_text(errno)};
    for (const auto& p : processes) out << p.pid << ' ' << p.start_ticks << ' ' << p.executable << '\n';
    if (!out.flush()) return Failure{"could not write " + temp.string() + ": " + os_error_text(errno)};
  }
  fs::rename(temp, file_, ec);
  if (ec) return Failure{"could not replace " + file_.string() + ": " + os_error_text(ec)};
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

std::size_t AgentProcesses::kill_recorded() {
  std::lock_guard lock(mutex_);
  if (file_.empty()) return 0;
  std::size_t killed = 0;
  for (const AgentProcess& recorded : read()) {
    auto now = inspect_process(recorded.pid);
    if (!now || *now != recorded) continue;  // gone, or the pid belongs to another program now
    if (::kill(recorded.pid, SIGKILL) == 0) ++killed;
  }
  std::error_code ec;
  fs::remove(file_, ec);
  return killed;
}

fs::path default_agent_record_file() {
  // A private folder of this user: no one else can plant records that point at our processes.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime) return fs::path(runtime) / "com.velkarune.launcher.agents";
  if (auto data = app_data_dir()) return *data / "agents";
  return {};
}

}  // namespace velkarune::platform
