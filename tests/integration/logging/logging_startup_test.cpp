// Logging start-up as a real process: the probe runs with a chosen environment, and its console
// (stderr) and the files it leaves are read back.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/log_file_internal.h"
#include "core/logging.h"
#include "support/temp_dir.h"

namespace velkarune {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempDir;

struct ProbeRun {
  // Stays -1 when the pipe could not be made or the probe was ended by a signal. 126 and 127 come
  // from the child itself, when the chdir or the exec failed.
  int exit_status = -1;
  std::string console;  // what it wrote to stderr

  // Cuts the console text at each newline, which is left out of the lines. Text after the last
  // newline is dropped: "a\nb\nc" gives "a" and "b".
  std::vector<std::string> console_lines() const {
    std::vector<std::string> lines;
    for (std::size_t start = 0, end; (end = console.find('\n', start)) != std::string::npos;
         start = end + 1) {
      lines.push_back(console.substr(start, end - start));
    }
    return lines;
  }
};

// Runs the probe in `cwd` with exactly the given environment.
ProbeRun run_probe(const std::map<std::string, std::string>& env, const fs::path& cwd) {
  // All strings and pointer arrays are built before the fork, so that the child has nothing left
  // to do but make system calls until it becomes the probe.
  std::vector<std::string> entries;
  for (const auto& [name, value] : env) entries.push_back(name + "=" + value);
  // The pointers are taken in a second loop, once entries has its final size: a push_back that
  // reallocates would move the strings and leave earlier pointers dangling.
  std::vector<char*> envp;
  for (auto& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);
  // execve takes pointers to mutable characters, so the path literal is copied into a string of
  // its own.
  std::string program = LOG_PROBE_PATH;
  char* argv[] = {program.data(), nullptr};

  int pipe_fds[2];
  // Both original ends close by themselves when the child execs. The copy that dup2 puts on stderr
  // does not inherit the flag, so it is the one end of the pipe the probe keeps.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipe_fds[1], STDERR_FILENO);
    // The probe's stdout is discarded; only stderr is collected.
    int null_fd = ::open("/dev/null", O_WRONLY);
    ::dup2(null_fd, STDOUT_FILENO);
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::execve(program.c_str(), argv, envp.data());
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  ProbeRun run;
  char buffer[4096];
  // Reads up to end of file before waiting for the child: waiting first could hang, with the probe
  // blocked on a full pipe. End of file comes only when no write end is open, which is why the
  // parent has closed its own above.
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    run.console.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// Counts overlapping matches too, as the search resumes one character after each hit: "aa" occurs
// twice in "aaa".
std::size_t count(const std::string& text, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class LoggingStartup : public ::testing::Test {
 protected:
  fs::path logs() const { return dir / "data" / "com.velkarune.launcher" / "logs"; }
  // HOME, NO_COLOR and VELKARUNE_LOG are absent from this map, and the probe inherits nothing
  // else, so the settings of the machine running the tests cannot change a result.
  std::map<std::string, std::string> env() const {
    return {{"XDG_DATA_HOME", (dir / "data").string()}};
  }

  // Runs the probe and answers today's file, skipping the test if UTC midnight passed meanwhile.
  std::string run_and_read_todays_file(const std::map<std::string, std::string>& environment,
                                       ProbeRun* out = nullptr) {
    // The file name depends on the UTC day, so it is taken on both sides of the run. Equal names
    // mean the probe saw the same day.
    auto before = log::log_file_name(std::chrono::system_clock::now());
    ProbeRun run = run_probe(environment, dir.path());
    auto after = log::log_file_name(std::chrono::system_clock::now());
    EXPECT_EQ(run.exit_status, 0) << run.console;
    // Empty text is the sign on which the callers skip; `out` is left untouched then.
    if (before != after) return {};
    if (out) *out = run;
    return read_text(logs() / before);
  }

  TempDir dir;
};

TEST_F(LoggingStartup, TodaysUtcFileIsAppendedToOnTheNextStart) {
  auto before = log::log_file_name(std::chrono::system_clock::now());
  ASSERT_EQ(run_probe(env(), dir.path()).exit_status, 0);
  ASSERT_EQ(run_probe(env(), dir.path()).exit_status, 0);
  // Checked before the folder is read: with midnight in between, the two starts could rightly
  // leave two files and the comparison below would fail.
  if (log::log_file_name(std::chrono::system_clock::now()) != before)
    GTEST_SKIP() << "UTC midnight passed";

  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(logs()))
    names.push_back(entry.path().filename().string());
  // One name in the folder shows that the second start made no file beside the first. The counts
  // of 2 below then show appending: a file truncated on the second start would hold each line
  // once.
  ASSERT_EQ(names, std::vector<std::string>{before});
  auto text = read_text(logs() / before);
  EXPECT_EQ(
      count(text, " INFO velkarune_launcher_lib: logging: file sink at " + logs().string() + "\n"),
      2u)
      << text;
  EXPECT_EQ(count(text, "probe: info line n=1\n"), 2u) << text;
}

TEST_F(LoggingStartup, AFirstStartMakesTheDataFolderAndItsLogFileTheUsersOnly) {
  auto before = log::log_file_name(std::chrono::system_clock::now());
  ASSERT_EQ(run_probe(env(), dir.path()).exit_status, 0);
  if (log::log_file_name(std::chrono::system_clock::now()) != before)
    GTEST_SKIP() << "UTC midnight passed";
  // The test creates none of these folders, so their modes are those the probe gave them. The
  // comparison is exact: a single group or other bit fails it.
  for (const fs::path& folder : {dir / "data", dir / "data" / "com.velkarune.launcher", logs()}) {
    EXPECT_EQ(fs::status(folder).permissions(), fs::perms(0700)) << folder;
  }
  EXPECT_EQ(fs::status(logs() / before).permissions(), fs::perms(0600));
}

TEST_F(LoggingStartup, HomeAloneLocatesTheFolderBelowLocalShare) {
  auto before = log::log_file_name(std::chrono::system_clock::now());
  // The environment is written out instead of taken from env(), so that XDG_DATA_HOME is unset and
  // HOME is the one location given.
  auto run = run_probe({{"HOME", (dir / "home").string()}}, dir.path());
  ASSERT_EQ(run.exit_status, 0) << run.console;
  if (log::log_file_name(std::chrono::system_clock::now()) != before)
    GTEST_SKIP() << "UTC midnight passed";
  auto folder = dir / "home" / ".local" / "share" / "com.velkarune.launcher" / "logs";
  EXPECT_NE(read_text(folder / before).find("probe: info line"), std::string::npos);
  EXPECT_NE(run.console.find("logging: file sink at " + folder.string()), std::string::npos)
      << run.console;
}

TEST_F(LoggingStartup, DebugOfOurModulesReachesTheConsoleOnly) {
  ProbeRun run;
  auto file = run_and_read_todays_file(env(), &run);
  if (file.empty()) GTEST_SKIP() << "UTC midnight passed";
  EXPECT_NE(run.console.find("probe: debug line"), std::string::npos) << run.console;
  EXPECT_NE(file.find("probe: info line"), std::string::npos) << file;
  // Looks for the message and for the level name, so that a debug line with any other text would
  // be noticed in the file as well.
  EXPECT_EQ(file.find("probe: debug line"), std::string::npos) << file;
  EXPECT_EQ(file.find("DEBUG"), std::string::npos) << file;
}

TEST_F(LoggingStartup, WarnOverrideHidesInfoInBothOutputs) {
  auto environment = env();
  environment["VELKARUNE_LOG"] = "warn";
  auto before = log::log_file_name(std::chrono::system_clock::now());
  auto run = run_probe(environment, dir.path());
  ASSERT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.console, "");
  // With info hidden the probe has nothing to write, so a missing file and an empty one are both
  // accepted.
  if (fs::exists(logs() / before)) {
    EXPECT_EQ(read_text(logs() / before), "");
  }

  // An invalid override is not reported and the default applies.
  environment["VELKARUNE_LOG"] = "chatty";
  // The same environment is reused with only the override changed. Info and debug both showing on
  // the console again is the default level for the probe's target.
  run = run_probe(environment, dir.path());
  EXPECT_NE(run.console.find("probe: info line"), std::string::npos) << run.console;
  EXPECT_NE(run.console.find("probe: debug line"), std::string::npos) << run.console;
}

TEST_F(LoggingStartup, NoColorDecidesConsoleColoursAndTheFileHasNone) {
  struct Case {
    const char* no_color;  // nullptr: unset
    bool colours;
  };
  // An empty NO_COLOR counts as unset and leaves the colours on; a non-empty value turns them off,
  // whatever it says ("yes" as well as "1").
  for (const auto& c :
       {Case{nullptr, true}, Case{"", true}, Case{"1", false}, Case{"yes", false}}) {
    // The null case gets its own text because a null pointer cannot be appended to a string.
    SCOPED_TRACE(c.no_color ? std::string("NO_COLOR=") + c.no_color
                            : std::string("NO_COLOR unset"));
    auto environment = env();
    if (c.no_color) environment["NO_COLOR"] = c.no_color;
    ProbeRun run;
    auto file = run_and_read_todays_file(environment, &run);
    if (file.empty()) GTEST_SKIP() << "UTC midnight passed";
    // Compares two truth values, so one line checks both directions: the green level must be
    // present when colours are expected and absent when they are not.
    EXPECT_EQ(run.console.find("\x1b[32m INFO\x1b[0m") != std::string::npos, c.colours)
        << run.console;
    EXPECT_EQ(file.find('\x1b'), std::string::npos);
  }
}

TEST_F(LoggingStartup, OutsideTextStaysOnItsLineInBothOutputs) {
  auto environment = env();
  // Without colours the console can be held to the same text as the file, and the escape check
  // below covers it too: a coloured level would itself contain \x1b.
  environment["NO_COLOR"] = "1";
  ProbeRun run;
  auto file = run_and_read_todays_file(environment, &run);
  if (file.empty()) GTEST_SKIP() << "UTC midnight passed";
  const std::string escaped =
      "probe: outside text\\n2025-01-01T00:00:00.000000Z ERROR forged: \\u001b[31mred "
      "value=\"a\\rb\"\n";
  EXPECT_NE(file.find(escaped), std::string::npos) << file;
  EXPECT_NE(run.console.find(escaped), std::string::npos) << run.console;
  // The forged record must not begin a line, and no raw control character may get through, whether
  // it came in the message or in the field's value.
  for (const auto& text : {file, run.console}) {
    EXPECT_EQ(text.find("\n2025-01-01"), std::string::npos);
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
  }
}

TEST_F(LoggingStartup, WithoutAnyDataFolderTheConsoleStartsWithTheWarning) {
  // Neither XDG_DATA_HOME nor HOME is given, so there is no place to derive a log folder from.
  auto run = run_probe({{"NO_COLOR", "1"}}, dir.path());
  ASSERT_EQ(run.exit_status, 0);
  auto lines = run.console_lines();
  ASSERT_FALSE(lines.empty());
  // Looks at the first line only: the warning has to come before the probe's own events.
  EXPECT_NE(lines[0].find(" WARN velkarune_launcher_lib: logging: no APPDATA, file sink disabled"),
            std::string::npos)
      << lines[0];
  EXPECT_NE(run.console.find("probe: info line"), std::string::npos);
  // The probe's working directory is this folder, so a path that was wrongly built as a relative
  // one would show up here.
  EXPECT_TRUE(fs::is_empty(dir.path()));  // no folder made anywhere it could reach
}

TEST_F(LoggingStartup, UnopenableDaysFileLeavesTheConsoleAloneWithAWarning) {
  auto day = log::log_file_name(std::chrono::system_clock::now());
  fs::create_directories(logs() / day);  // a folder where the day's file should be
  auto environment = env();
  environment["NO_COLOR"] = "1";
  auto run = run_probe(environment, dir.path());
  ASSERT_EQ(run.exit_status, 0) << run.console;
  // After midnight the probe would want another name, which no folder blocks, and the file sink
  // would open.
  if (log::log_file_name(std::chrono::system_clock::now()) != day)
    GTEST_SKIP() << "UTC midnight passed";
  // The match stops at "err=", as the system's error text follows it.
  EXPECT_NE(run.console.find(" WARN velkarune_launcher_lib: logging: could not open the log file, "
                             "file sink disabled err="),
            std::string::npos)
      << run.console;
  EXPECT_EQ(run.console.find("file sink at"), std::string::npos) << run.console;
  EXPECT_NE(run.console.find("probe: info line"), std::string::npos);
}

}  // namespace
}  // namespace velkarune
