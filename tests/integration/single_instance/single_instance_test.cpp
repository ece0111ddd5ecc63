// The single-instance facility between real processes.

#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/second_user.h"
#include "support/temp_dir.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using velkarune::testing::read_text;
using velkarune::testing::TempDir;

// A guard against a hang, never a measure.
constexpr auto kGuard = 30s;

pid_t spawn_helper(const std::vector<std::string>& arguments, const std::filesystem::path& cwd,
                   const std::vector<std::string>& extra_environment = {}) {
  std::vector<std::string> all{SINGLE_INSTANCE_HELPER};
  all.insert(all.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  // The caller's environment without any activation of its own, plus the extra variables.
  std::vector<std::string> variables(extra_environment);
  for (char** entry = environ; *entry; ++entry) {
    std::string_view variable = *entry;
    if (!variable.starts_with("XDG_ACTIVATION_TOKEN=") &&
        !variable.starts_with("DESKTOP_STARTUP_ID=")) {
      variables.emplace_back(variable);
    }
  }
  std::vector<char*> envp;
  for (auto& v : variables) envp.push_back(v.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  const int rc =
      posix_spawn(&pid, SINGLE_INSTANCE_HELPER, &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_EQ(rc, 0);
  return pid;
}

// The exit status of a process, or -1 when it was killed or is still running after the guard.
int wait_exit(pid_t pid) {
  const auto end = std::chrono::steady_clock::now() + kGuard;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > end) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(10ms);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> lines(const std::filesystem::path& file) {
  std::vector<std::string> out;
  std::istringstream in(read_text(file));
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

bool wait_for_lines(const std::filesystem::path& file, std::size_t count) {
  const auto end = std::chrono::steady_clock::now() + kGuard;
  while (lines(file).size() < count) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

struct SingleInstance : ::testing::Test {
  TempDir dir;
  std::filesystem::path runtime = dir / "runtime";
  std::filesystem::path work = dir / "work folder";
  SingleInstance() {
    std::filesystem::create_directories(runtime);
    std::filesystem::create_directories(work);
  }

  pid_t start_first(const std::string& report) {
    const pid_t pid = spawn_helper({runtime.string(), (dir / report).string()}, dir.path());
    EXPECT_TRUE(wait_for_lines(dir / report, 1));
    EXPECT_EQ(lines(dir / report).at(0), "primary");
    return pid;
  }
  // A later start: it must hand over and exit 0 without becoming the first instance.
  void start_second(const std::vector<std::string>& launcher_args,
                    const std::vector<std::string>& environment = {}) {
    std::vector<std::string> arguments{runtime.string(), (dir / "second.txt").string()};
    arguments.insert(arguments.end(), launcher_args.begin(), launcher_args.end());
    EXPECT_EQ(wait_exit(spawn_helper(arguments, work, environment)), 0);
    EXPECT_FALSE(std::filesystem::exists(dir / "second.txt"));
  }
  sockaddr_un socket_address() const {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (runtime / "com.velkarune.launcher.sock").string();
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
  }
  // Sends a hand-over message as a start of any version would, and answers what came back.
  std::string send_raw(std::string_view message) const {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const sockaddr_un address = socket_address();
    std::string reply;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        ::write(fd, message.data(), message.size()) == static_cast<ssize_t>(message.size())) {
      ::shutdown(fd, SHUT_WR);
      char buffer[8];
      for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        reply.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return reply;
  }
  nlohmann::json handed_over(const std::string& report, std::size_t line) {
    EXPECT_TRUE(wait_for_lines(dir / report, line + 1));
    return nlohmann::json::parse(lines(dir / report).at(line));
  }
};

TEST_F(SingleInstance, ASecondStartHandsItsArgumentsAndFolderToTheFirst) {
  const pid_t first = start_first("first.txt");
  start_second({"--minimized", "two words", "\xC3\xBCn\xC3\xAF", ""});
  const auto start = handed_over("first.txt", 1);
  EXPECT_EQ(start["args"], nlohmann::json({SINGLE_INSTANCE_HELPER, "--minimized", "two words",
                                           "\xC3\xBCn\xC3\xAF", ""}));
  EXPECT_EQ(start["cwd"], work.string());
  EXPECT_EQ(start["xdg_token"], "");
  EXPECT_EQ(start["startup_id"], "");
  EXPECT_EQ(wait_exit(first), 0);
  // The first instance removed its socket when it ended.
  EXPECT_FALSE(std::filesystem::exists(runtime / "com.velkarune.launcher.sock"));
}

// The desktop's permission to bring the window forward travels with the start; a start of an
// older launcher, which sends only its folder and arguments, is read as before.
TEST_F(SingleInstance, TheActivationOfTheSecondStartReachesTheFirst) {
  ::setenv("HELPER_EXPECT", "3", 1);
  const pid_t first = start_first("first.txt");
  ::unsetenv("HELPER_EXPECT");
  start_second({"--minimized"},
               {"XDG_ACTIVATION_TOKEN=sway-token/1=2", "DESKTOP_STARTUP_ID=term-4_TIME1234"});
  auto start = handed_over("first.txt", 1);
  EXPECT_EQ(start["xdg_token"], "sway-token/1=2");
  EXPECT_EQ(start["startup_id"], "term-4_TIME1234");
  EXPECT_EQ(start["cwd"], work.string());
  EXPECT_EQ(start["args"], nlohmann::json({SINGLE_INSTANCE_HELPER, "--minimized"}));

  using namespace std::string_literals;
  EXPECT_EQ(send_raw("/home/p/old\0velkarune-launcher\0--minimized\0"s), "ok\n");
  start = handed_over("first.txt", 2);
  EXPECT_EQ(start["cwd"], "/home/p/old");
  EXPECT_EQ(start["args"], nlohmann::json({"velkarune-launcher", "--minimized"}));
  EXPECT_EQ(start["xdg_token"], "");
  // An older start whose folder could not be read sends it empty.
  EXPECT_EQ(send_raw("\0velkarune-launcher\0"s), "ok\n");
  start = handed_over("first.txt", 3);
  EXPECT_EQ(start["cwd"], "");
  EXPECT_EQ(start["args"], nlohmann::json({"velkarune-launcher"}));
  EXPECT_EQ(wait_exit(first), 0);
}

TEST_F(SingleInstance, LeftoversOfACrashedInstanceDoNotBlockANewStart) {
  // A lock file and a socket nobody listens on, as a killed instance leaves them.
  velkarune::testing::write_text(runtime / "com.velkarune.launcher.lock", "");
  {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const sockaddr_un address = socket_address();
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
  }
  const pid_t first = start_first("first.txt");
  start_second({"a"});
  EXPECT_EQ(handed_over("first.txt", 1)["args"], nlohmann::json({SINGLE_INSTANCE_HELPER, "a"}));
  EXPECT_EQ(wait_exit(first), 0);

  // A first instance killed outright: the next start becomes the first instance itself.
  const pid_t killed = start_first("killed.txt");
  ::kill(killed, SIGKILL);
  EXPECT_EQ(wait_exit(killed), -1);
  EXPECT_TRUE(std::filesystem::exists(runtime / "com.velkarune.launcher.sock"));
  const pid_t next = start_first("next.txt");
  start_second({"b"});
  EXPECT_EQ(handed_over("next.txt", 1)["args"], nlohmann::json({SINGLE_INSTANCE_HELPER, "b"}));
  EXPECT_EQ(wait_exit(next), 0);
}

TEST_F(SingleInstance, AnUnreadableHandOverIsIgnored) {
  const pid_t first = start_first("first.txt");
  {
    // Not NUL-terminated: no launcher writes this.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const sockaddr_un address = socket_address();
    ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::write(fd, "garbage", 7), 7);
    ::shutdown(fd, SHUT_WR);
    char reply[8];
    EXPECT_EQ(::read(fd, reply, sizeof reply), 0);  // closed without the acknowledgement
    ::close(fd);
  }
  start_second({"after"});
  EXPECT_EQ(handed_over("first.txt", 1)["args"], nlohmann::json({SINGLE_INSTANCE_HELPER, "after"}));
  EXPECT_EQ(lines(dir / "first.txt").size(), 2u);
  EXPECT_EQ(wait_exit(first), 0);
}

// Without XDG_RUNTIME_DIR, another user of the machine makes the folder under /tmp first: the start
// still becomes the first instance, in a private folder of its data folder, and a later start
// finds it there and hands over.
TEST_F(SingleInstance, AnotherUsersFolderUnderTmpDoesNotStopTheStart) {
  std::string why_not;
  const auto other = velkarune::testing::second_local_user(why_not);
  ASSERT_TRUE(other) << why_not;
  const std::string identifier = "velkarune-test-squat-" + std::to_string(::getpid());
  const std::filesystem::path squatted = "/tmp/" + identifier + "-" + std::to_string(::getuid());
  std::filesystem::remove_all(squatted);
  ASSERT_EQ(velkarune::testing::run_as(*other, {"mkdir", "-m", "0755", squatted.string()}), 0);
  struct stat info {};
  ASSERT_EQ(::lstat(squatted.c_str(), &info), 0);
  ASSERT_EQ(info.st_uid, other->uid);

  const char* runtime_variable = ::getenv("XDG_RUNTIME_DIR");
  const std::optional<std::string> saved_runtime =
      runtime_variable ? std::optional<std::string>(runtime_variable) : std::nullopt;
  ::unsetenv("XDG_RUNTIME_DIR");
  const std::vector<std::string> environment = {"HELPER_IDENTIFIER=" + identifier,
                                                "XDG_DATA_HOME=" + (dir / "data").string()};
  const pid_t first = spawn_helper({"-", (dir / "first.txt").string()}, dir.path(), environment);
  EXPECT_TRUE(wait_for_lines(dir / "first.txt", 1));
  EXPECT_TRUE(
      std::filesystem::exists(dir / "data/com.velkarune.launcher/run" / (identifier + ".sock")));
  EXPECT_EQ(wait_exit(spawn_helper({"-", (dir / "second.txt").string(), "--minimized"}, work,
                                   environment)),
            0);
  EXPECT_FALSE(std::filesystem::exists(dir / "second.txt"));
  EXPECT_EQ(handed_over("first.txt", 1)["args"],
            nlohmann::json({SINGLE_INSTANCE_HELPER, "--minimized"}));
  EXPECT_EQ(wait_exit(first), 0);
  if (saved_runtime) ::setenv("XDG_RUNTIME_DIR", saved_runtime->c_str(), 1);
  std::filesystem::remove_all(squatted);
}

}  // namespace
