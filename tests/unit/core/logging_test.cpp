/*
 * Tests the log module from its pure parts up to the running logger: filter decisions, the text
 * form of a line, the installed logger's console and file outputs, and the removal of aged files.
 * The installed logger is shared by the whole process, so its fixture uninstalls it after each
 * test. Written lines pass through a queue to a writer, so tests call flush() or uninstall()
 * before they read a log file back. Where the date or a stall matters, a test supplies the clock
 * itself. Capture collects records as objects, which lets the retention tests check for warnings
 * without reading any output.
 */
#include "core/log_file_internal.h"
#include "core/logging_internal.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/os_error.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace velkarune::log {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

// A target below the launcher's own prefix: the default filter passes its debug events, while a
// target such as "other" starts at info.
constexpr std::string_view kOurs = "velkarune_launcher_lib::settings::service";

// ---------------------------------------------------------------------------------------------
// Filter

struct FilterCase {
  const char* filter;
  Level level;
  const char* target;
  bool passes;
};

// Each case runs as a test of its own, so one wrong decision does not hide the others.
class FilterAllows : public ::testing::TestWithParam<FilterCase> {};

TEST_P(FilterAllows, Decides) {
  const auto& c = GetParam();
  auto filter = Filter::parse(c.filter);
  // A filter that fails to parse ends the case here, because the next line dereferences the
  // result.
  ASSERT_TRUE(filter) << c.filter;
  EXPECT_EQ(filter->allows(c.level, c.target), c.passes) << c.filter << " / " << c.target;
}

// In the three-part filter, "velkarune_launcher_lib::settings" matches only the "warn" directive,
// so info is hidden, while "other" matches no prefix and falls back to the bare "debug".
// "velkarune_launcher_libx" shares the characters of our prefix but has no "::" after them, so it
// counts as foreign and gets info.
INSTANTIATE_TEST_SUITE_P(
    Cases, FilterAllows,
    ::testing::Values(
        // The default: info for everyone, debug for our own targets at "::" boundaries only.
        FilterCase{"info,velkarune_launcher_lib=debug", Level::Info, "hyper::client", true},
        FilterCase{"info,velkarune_launcher_lib=debug", Level::Debug, "hyper::client", false},
        FilterCase{"info,velkarune_launcher_lib=debug", Level::Debug, "velkarune_launcher_lib",
                   true},
        FilterCase{"info,velkarune_launcher_lib=debug", Level::Debug,
                   "velkarune_launcher_lib::settings::service", true},
        FilterCase{"info,velkarune_launcher_lib=debug", Level::Trace,
                   "velkarune_launcher_lib::settings", false},
        FilterCase{"info,velkarune_launcher_lib=debug", Level::Debug, "velkarune_launcher_libx",
                   false},
        // "warn" hides info everywhere, ours included.
        FilterCase{"warn", Level::Info, "velkarune_launcher_lib::settings", false},
        FilterCase{"warn", Level::Info, "other", false},
        FilterCase{"warn", Level::Warn, "velkarune_launcher_lib", true},
        FilterCase{"warn", Level::Error, "other", true},
        // The longest matching prefix wins, whatever the order of the directives.
        FilterCase{"velkarune_launcher_lib::download=trace,debug,velkarune_launcher_lib=warn",
                   Level::Trace, "velkarune_launcher_lib::download::orchestrator", true},
        FilterCase{"velkarune_launcher_lib::download=trace,debug,velkarune_launcher_lib=warn",
                   Level::Info, "velkarune_launcher_lib::settings", false},
        FilterCase{"velkarune_launcher_lib::download=trace,debug,velkarune_launcher_lib=warn",
                   Level::Debug, "other", true},
        FilterCase{"velkarune_launcher_lib=off,error", Level::Error, "velkarune_launcher_lib::auth",
                   false},
        // A target without a bare level leaves every other target off.
        FilterCase{"velkarune_launcher_lib=info", Level::Error, "other", false},
        // Case and spaces around the parts do not matter; a later directive wins a tie.
        FilterCase{" WARN , Velk=Debug ", Level::Debug, "Velk", true},
        FilterCase{"error,info", Level::Info, "other", true}));

// One bad part refuses the whole text: "info,loud" yields no filter, not the valid half. Empty
// text is refused too and does not become a filter that hides everything. A target needs whole
// segments, so a single colon and a trailing "::" both fail.
TEST(Filter, RefusesTextThatIsNotAFilter) {
  for (const char* text :
       {"", " ", ",", "loud", "info,loud", "=debug", "velkarune_launcher_lib=", "a=b=c",
        "velkarune_launcher_lib:settings=debug", "velkarune_launcher_lib::=info", "a b=info",
        "info;debug", "my[span]=info"}) {
    EXPECT_FALSE(Filter::parse(text)) << '"' << text << '"';
  }
}

// from_override always hands back a usable filter, so callers have no failure to handle; both a
// missing and an unreadable override end in the default.
TEST(Filter, OverrideReplacesTheDefaultOnlyWhenItParses) {
  auto unset = Filter::from_override(std::nullopt);
  EXPECT_TRUE(unset.allows(Level::Debug, kOurs));
  EXPECT_FALSE(unset.allows(Level::Debug, "other"));

  // "verbose" is not a level. The three checks together tell the default apart from a filter that
  // passes everything and from one that passes nothing.
  auto invalid = Filter::from_override("verbose");
  EXPECT_TRUE(invalid.allows(Level::Debug, kOurs));
  EXPECT_TRUE(invalid.allows(Level::Info, "other"));
  EXPECT_FALSE(invalid.allows(Level::Debug, "other"));

  // Info from our own target must be hidden here. If the override were merged with the default,
  // the longer "velkarune_launcher_lib=debug" prefix would win and let it through.
  auto warn_only = Filter::from_override("warn");
  EXPECT_FALSE(warn_only.allows(Level::Info, kOurs));
  EXPECT_TRUE(warn_only.allows(Level::Warn, kOurs));
}

// ---------------------------------------------------------------------------------------------
// Line form

Record record_at(std::string message, std::vector<Field> fields = {}) {
  // 2025-03-07T08:09:10.012345Z
  auto time = std::chrono::sys_days{std::chrono::year{2025} / 3 / 7} + 8h + 9min + 10s + 12345us;
  // The sum counts in microseconds and must be cast to the system clock's own tick. 12345us prints
  // as ".012345", which also checks that the fraction keeps its leading zero.
  return {std::chrono::time_point_cast<std::chrono::system_clock::duration>(time), Level::Warn,
          "velkarune_launcher_lib::store", std::move(message), std::move(fields)};
}

// Text values are quoted, numbers and booleans are bare, and the message has no quotes. The level
// is padded on the left to five characters, which gives the two spaces before WARN.
TEST(LineForm, TimeLevelTargetMessageAndFields) {
  auto line = format_line(record_at("store: moved aside", {field("path", "/tmp/a b.json"),
                                                           field("size", 42), field("ok", false)}),
                          false);
  EXPECT_EQ(line,
            "2025-03-07T08:09:10.012345Z  WARN velkarune_launcher_lib::store: store: moved aside "
            "path=\"/tmp/a b.json\" size=42 ok=false");
}

TEST(LineForm, ColoursOnlyWhenAsked) {
  auto plain = format_line(record_at("m"), false);
  auto coloured = format_line(record_at("m"), true);
  EXPECT_EQ(plain.find('\x1b'), std::string::npos);
  // The colour covers the padded level, leading space included, and is reset directly after it, so
  // the target and message keep the terminal's own colour.
  EXPECT_NE(coloured.find("\x1b[33m WARN\x1b[0m"), std::string::npos) << coloured;
}

struct EscapeCase {
  // A std::string and not a C string, because one case holds a NUL byte in the middle and needs
  // its length given.
  std::string text;
  std::string in_message;  // how the text appears as the message
  std::string in_value;    // how it appears inside a quoted field value
};

TEST(LineForm, OutsideTextCannotBreakTheLineOrHideCharacters) {
  // Some literals are split in two because a \x escape takes every hex digit after it: "\x9b31m"
  // in one piece would be read as the single escape \x9b31.
  const EscapeCase cases[] = {
      {"a\nb", "a\\nb", "a\\nb"},
      {"x\r\n2025-01-01T00:00:00.000000Z ERROR forged: y",
       "x\\r\\n2025-01-01T00:00:00.000000Z ERROR forged: y",
       "x\\r\\n2025-01-01T00:00:00.000000Z ERROR forged: y"},
      {"red\x1b[31mtext", "red\\u001b[31mtext", "red\\u001b[31mtext"},
      {std::string("nul\0end", 7), "nul\\u0000end", "nul\\u0000end"},
      {"tab\tdel\x7f", "tab\\tdel\\u007f", "tab\\tdel\\u007f"},
      {"c1 \xc2\x9b"
       "31m",
       "c1 \\u009b31m", "c1 \\u009b31m"},                              // CSI as U+009B
      {"ls \xe2\x80\xa8 next", "ls \\u2028 next", "ls \\u2028 next"},  // line separator
      {"rlo \xe2\x80\xae"
       "txt",
       "rlo \\u202etxt", "rlo \\u202etxt"},                  // right-to-left override
      {"bad \x9b\xff", "bad \\x9b\\xff", "bad \\x9b\\xff"},  // not UTF-8
      {"cut \xe2\x80", "cut \\xe2\\x80", "cut \\xe2\\x80"},
      {"Grüße 日本 🎮", "Grüße 日本 🎮", "Grüße 日本 🎮"},  // printable text stays
      {"say \"hi\" C:\\x", "say \"hi\" C:\\x",
       "say \\\"hi\\\" C:\\\\x"},  // quotes matter in values only
  };
  for (const auto& c : cases) {
    auto line = format_line(record_at(c.text, {field("v", c.text)}), false);
    std::string prefix = "2025-03-07T08:09:10.012345Z  WARN velkarune_launcher_lib::store: ";
    EXPECT_EQ(line, prefix + c.in_message + " v=\"" + c.in_value + "\"");
    // The cast matters where char is signed: the bytes of "ü" would be negative there and count as
    // below 0x20. The loop also shows that the line contains no line end of its own.
    for (char ch : line) EXPECT_FALSE(static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) << line;
  }
}

TEST(LineForm, FileNameCarriesTheUtcDate) {
  // This is 2025-03-06T23:59:59.999999Z, the last microsecond of the day; adding one more must
  // change the name, whatever the local time zone is.
  auto just_before = std::chrono::sys_days{std::chrono::year{2025} / 3 / 7} - 1us;
  EXPECT_EQ(log_file_name(just_before), "velkarune-launcher.2025-03-06.log");
  EXPECT_EQ(log_file_name(just_before + 1us), "velkarune-launcher.2025-03-07.log");
}

// ---------------------------------------------------------------------------------------------
// The installed logger with its file output

// A console stand-in whose text can be read back.
class ConsoleFile {
 public:
  // tmpfile() gives a file open for both reading and writing that disappears when it is closed, so
  // nothing is left to clean up.
  ConsoleFile() : file_(std::tmpfile()) {}
  ~ConsoleFile() { std::fclose(file_); }
  std::FILE* get() const { return file_; }
  std::string text() const {
    // Writes may still sit in the stream's buffer, and C requires a flush or a reposition when a
    // stream changes from writing to reading.
    std::fflush(file_);
    std::rewind(file_);
    std::string out;
    char buffer[4096];
    // fread returns 0 at the end of the file; the last block is usually shorter than the buffer,
    // so only n bytes are appended.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file_)) > 0;)
      out.append(buffer, n);
    // Puts the position back at the end, so that lines logged after this call are appended. The
    // seek is also what allows writing again after reading.
    std::fseek(file_, 0, SEEK_END);
    return out;
  }

 private:
  std::FILE* file_;
};

// The complete lines of a text, without their line ends.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  // A piece after the last line end is left out: "a\nb" gives only "a". A test that compares lines
  // therefore needs its own check that the text ends with '\n'.
  for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
       start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

class InstalledLogger : public ::testing::Test {
 protected:
  // Runs before the members are destroyed, and also when an ASSERT has ended the test early, so
  // the logger lets go of the console stream and the folder while both still exist.
  void TearDown() override { uninstall(); }

  TempDir dir;
  ConsoleFile console;
};

TEST_F(InstalledLogger, StartsANewFileAtTheFirstWriteAfterUtcMidnight) {
  // Atomic because the logger's writer reads the clock on its own thread while the test moves it.
  // It starts at 23:59:59 on 6 March.
  std::atomic<std::chrono::system_clock::time_point> now{
      std::chrono::sys_days{std::chrono::year{2025} / 3 / 7} - 1s};
  LoggerOptions options;
  options.log_dir = dir.path();
  options.console = console.get();
  options.file_clock = [&] { return now.load(); };
  ASSERT_EQ(install(options), std::nullopt);

  info(kOurs, "before midnight");
  flush();
  // The clock moves to 00:00:01 on 7 March only after the flush. Without that flush the writer
  // might handle the first line under the new date and put it in the wrong file.
  now = now.load() + 2s;
  info(kOurs, "after midnight");
  flush();

  auto old_day = read_text(dir / "velkarune-launcher.2025-03-06.log");
  auto new_day = read_text(dir / "velkarune-launcher.2025-03-07.log");
  EXPECT_NE(old_day.find("before midnight\n"), std::string::npos);
  EXPECT_EQ(old_day.find("after midnight"), std::string::npos);
  EXPECT_NE(new_day.find("after midnight\n"), std::string::npos);
  EXPECT_EQ(new_day.find("before midnight"), std::string::npos);
}

TEST_F(InstalledLogger, FullQueueDropsNewLinesWithoutBlocking) {
  // The writer is held inside its clock while it owns the first line, so the queue fills.
  std::mutex mutex;
  std::condition_variable changed;
  // All three flags are guarded by the mutex. `armed` makes the next clock call stop,
  // `writer_waiting` reports that it has stopped, and `released` lets it go on.
  bool armed = false, writer_waiting = false, released = false;
  LoggerOptions options;
  options.log_dir = dir.path();
  options.console = console.get();
  options.queue_capacity = 2;
  options.file_clock = [&] {
    std::unique_lock lock(mutex);
    // Clearing `armed` makes a single call stop; later calls return the date at once, so the
    // writer can empty the queue after its release.
    if (armed) {
      armed = false;
      writer_waiting = true;
      changed.notify_all();
      // The wait gives up the mutex, which the test thread needs in order to set `released`. The
      // predicate keeps a spurious wake-up from freeing the writer early.
      changed.wait(lock, [&] { return released; });
    }
    return std::chrono::system_clock::time_point(
        std::chrono::sys_days{std::chrono::year{2025} / 3 / 7});
  };
  ASSERT_EQ(install(options), std::nullopt);
  {
    std::lock_guard lock(mutex);
    // Armed only after install(), which opens the day's file and needs the date for its name.
    // Arming earlier could stop install() itself, with nobody left to release it.
    armed = true;
  }
  info(kOurs, "line first");
  {
    std::unique_lock lock(mutex);
    // From here on the first line is out of the queue and in the writer's hands, so both places
    // are free.
    changed.wait(lock, [&] { return writer_waiting; });
  }
  // With a capacity of 2, lines a and b take the free places, and c and d find the queue full. If
  // info() waited for room instead, the test would hang here, because the release comes only
  // afterwards.
  for (const char* message : {"line a", "line b", "line c", "line d"}) info(kOurs, message);
  {
    std::lock_guard lock(mutex);
    released = true;
  }
  changed.notify_all();
  // Must follow the release: the writer has to finish three lines before the file can be read.
  flush();

  auto text = read_text(dir / "velkarune-launcher.2025-03-07.log");
  for (const char* kept : {"line first\n", "line a\n", "line b\n"})
    EXPECT_NE(text.find(kept), std::string::npos) << kept;
  for (const char* dropped : {"line c", "line d"})
    EXPECT_EQ(text.find(dropped), std::string::npos) << dropped;
  // The console is not behind the queue: it has every line.
  EXPECT_NE(console.text().find("line d\n"), std::string::npos);
}

TEST_F(InstalledLogger, FailsWhenTheDaysFileCannotBeOpened) {
  // A folder in the file's place cannot be opened for writing, not even by root.
  auto day =
      std::chrono::system_clock::time_point(std::chrono::sys_days{std::chrono::year{2025} / 3 / 7});
  // The folder takes its name from log_file_name with the same day that the clock returns, so
  // install() is sure to meet it.
  fs::create_directories(dir / log_file_name(day));
  LoggerOptions options;
  options.log_dir = dir.path();
  options.console = console.get();
  options.file_clock = [&] { return day; };
  auto problem = install(options);
  ASSERT_TRUE(problem);
  // install() reports failure as text and not as an exception. The text must name the file and
  // carry the system's error number; on Linux 21 is EISDIR, the error for opening a folder for
  // writing.
  EXPECT_NE(problem->find("velkarune-launcher.2025-03-07.log"), std::string::npos) << *problem;
  EXPECT_NE(problem->find("(os error 21)"), std::string::npos) << *problem;
}

TEST_F(InstalledLogger, ManyThreadsWriteWholeLines) {
  LoggerOptions options;
  // Colour codes would stand between the level and the target, and the search for " INFO
  // velkarune_launcher_lib" below would then fail on the console text.
  options.console_colors = false;
  options.log_dir = dir.path();
  options.console = console.get();
  ASSERT_EQ(install(options), std::nullopt);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 500; ++i) info(kOurs, fmt::format("thread {} line {}", t, i));
    });
  }
  for (auto& thread : threads) thread.join();
  flush();

  // No file_clock is set, so the file is named after the real date and is looked up the same way.
  for (const auto& text :
       {console.text(), read_text(dir / log_file_name(std::chrono::system_clock::now()))}) {
    auto lines = lines_of(text);
    for (const auto& line : lines) {
      EXPECT_NE(line.find(" INFO velkarune_launcher_lib::settings::service: thread "),
                std::string::npos)
          << line;
    }
    // Four threads with 500 lines each. A line torn by another thread would lack the expected
    // start or change this count.
    EXPECT_EQ(lines.size(), 2000u);
  }
}

TEST_F(InstalledLogger, ReplacingTheLoggerWhileThreadsWriteLosesNoQueuedLine) {
  LoggerOptions options;
  // Without colours the console and the file get the same bytes for a line, which the comparison
  // at the end relies on.
  options.console_colors = false;
  options.console = console.get();
  options.log_dir = dir.path();
  // The file logger is in place before the first line, so every line has a file to reach.
  ASSERT_EQ(install(options), std::nullopt);
  std::atomic<bool> done{false};
  // Counts the threads that have logged their first line, so the replacements start only when all
  // three are writing.
  std::atomic<int> writing{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&, t] {
      // At most 60,000 lines in all, so no queue can fill and every line must arrive.
      for (int i = 0; !done && i < 20'000; ++i) {
        info(kOurs, fmt::format("thread {} line {}", t, i));
        if (i == 0) ++writing;
      }
    });
  }
  // The replacements overlap the writing, however late a loaded machine starts the threads.
  EXPECT_TRUE(testing::eventually([&] { return writing == 3; }));
  // Each install() takes over from a logger that may still hold queued lines and writes to the
  // same file. The old one must deliver its queue, and the new one must keep what the file already
  // contains.
  for (int round = 0; round < 20; ++round) ASSERT_EQ(install(options), std::nullopt);
  // The writers stop before uninstall(), so no line can be logged after the last logger is gone
  // and reach only one of the outputs.
  done = true;
  for (auto& thread : threads) thread.join();
  uninstall();  // writes what the last logger still holds

  // Every line the console shows reached the file too, each one whole; only the order may differ
  // where two loggers overlapped.
  auto sorted_lines = [](const std::string& text) {
    auto lines = lines_of(text);
    std::sort(lines.begin(), lines.end());
    return lines;
  };
  auto file = read_text(dir / log_file_name(std::chrono::system_clock::now()));
  EXPECT_FALSE(file.empty());
  // lines_of would silently skip a cut-off last line, so the end of the file is checked
  // separately.
  EXPECT_EQ(file.back(), '\n');
  // Sorting ignores the order but keeps duplicates, so a line that was lost, written twice or torn
  // makes the two lists differ.
  EXPECT_EQ(sorted_lines(file), sorted_lines(console.text()));
}

// ---------------------------------------------------------------------------------------------
// Retention

class Retention : public ::testing::Test {
 protected:
  // A plain file whose last write lies `age` before the returned time of the pass.
  std::chrono::system_clock::time_point file_aged(const char* name,
                                                  std::chrono::system_clock::duration age) {
    write_text(dir / name, "x");
    // Moves the written time back by `age`, so the time returned below stays close to the present.
    fs::last_write_time(dir / name, fs::last_write_time(dir / name) - age);
    // The time of the pass is taken from the written time as the file system stored it, so the
    // comparison is exact to the nanosecond.
    return std::chrono::file_clock::to_sys(fs::last_write_time(dir / name)) + age;
  }

  TempDir dir;
};

TEST_F(Retention, DeletesPlainFilesOlderThanFourteenDaysOnly) {
  Capture capture;
  // This first file fixes the time of the pass; the other files are dated relative to it.
  auto now = file_aged("velkarune-launcher.2025-01-01.log", kRetentionAge + 1s);
  // Dates a file `age` before the pass. A negative age puts it in the future: -24h gives a file
  // written tomorrow, which must stay.
  auto keep = [&](const char* name, std::chrono::system_clock::duration age) {
    write_text(dir / name, "x");
    fs::last_write_time(dir / name, std::chrono::file_clock::from_sys(now - age));
  };
  // The limit is strict: a file aged exactly kRetentionAge stays, and one nanosecond more, as for
  // old-notes.txt, is enough to delete it.
  keep("exactly-fourteen-days.log", kRetentionAge);
  keep("fourteen-days-less-1ns.log", kRetentionAge - 1ns);
  keep("written-tomorrow.log", -24h);
  keep("notes.txt", 3h);
  write_text(dir / "old-notes.txt", "x");  // any name is subject to the rule
  fs::last_write_time(dir / "old-notes.txt",
                      std::chrono::file_clock::from_sys(now - kRetentionAge - 1ns));
  fs::create_directory(dir / "velkarune-launcher.2024-01-01.log");  // a folder named like a log
  // 400h * 24 is 400 days, so age alone would condemn this folder; it stays because it is not a
  // plain file.
  fs::last_write_time(dir / "velkarune-launcher.2024-01-01.log",
                      std::chrono::file_clock::from_sys(now - 400h * 24));
  // A symbolic link is skipped, and so is what it points to outside the folder.
  TempDir outside;
  write_text(outside / "target.log", "x");
  // The target is long past the limit, so a pass that followed the link would judge it as old and
  // act on it.
  fs::last_write_time(outside / "target.log", std::chrono::file_clock::from_sys(now - 400h * 24));
  fs::create_symlink(outside / "target.log", dir / "link.log");

  run_retention_pass(dir.path(), now);

  EXPECT_FALSE(fs::exists(dir / "velkarune-launcher.2025-01-01.log"));
  EXPECT_FALSE(fs::exists(dir / "old-notes.txt"));
  for (const char* kept :
       {"exactly-fourteen-days.log", "fourteen-days-less-1ns.log", "written-tomorrow.log",
        "notes.txt", "velkarune-launcher.2024-01-01.log", "link.log"}) {
    // symlink_status looks at the link itself. A plain exists() would follow it and answer for the
    // target instead.
    EXPECT_TRUE(fs::exists(fs::symlink_status(dir / kept))) << kept;
  }
  EXPECT_TRUE(fs::exists(outside / "target.log"));
  // Neither a successful removal nor a skipped entry is worth a record.
  EXPECT_TRUE(capture.records().empty());
}

// Makes a file impossible to delete: the immutable attribute stops root too; without the right to
// set it, a folder without write permission stops an ordinary user.
class Undeletable {
 public:
  // None means that neither method worked, and the test using the guard must then skip.
  enum class Kind { None, ImmutableFile, ReadOnlyFolder };

  Undeletable(const fs::path& file) : file_(file) {
    // Tried first because it protects one file and leaves the folder writable, so the test can
    // also check that a second file is still deleted.
    if (set_immutable(true)) {
      kind_ = Kind::ImmutableFile;
    } else if (::geteuid() != 0) {
      // Removing a file needs write permission on its folder, not on the file. Root bypasses this
      // check, hence the test for the user above.
      fs::permissions(file.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
      kind_ = Kind::ReadOnlyFolder;
    }
  }
  // Undoes whichever method was used. The guard is local to the test and is destroyed before the
  // fixture's folder, which can then be cleared.
  ~Undeletable() {
    if (kind_ == Kind::ImmutableFile) set_immutable(false);
    if (kind_ == Kind::ReadOnlyFolder) fs::permissions(file_.parent_path(), fs::perms::owner_all);
  }
  Kind kind() const { return kind_; }
  // Linux answers EPERM when an immutable file is removed and EACCES when the folder is not
  // writable.
  int expected_errno() const { return kind_ == Kind::ImmutableFile ? EPERM : EACCES; }

 private:
  bool set_immutable(bool on) {
    int fd = ::open(file_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    // The current flags are read first so that only the immutable bit changes and the file's other
    // attributes stay. A file system without these flags fails here, and the constructor falls
    // back to the folder.
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
      flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
      ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
  }

  fs::path file_;
  Kind kind_ = Kind::None;
};

TEST_F(Retention, FileThatCannotBeDeletedGivesOneWarnAndThePassGoesOn) {
  auto now = file_aged("stuck.log", kRetentionAge + 1h);
  // Comes after file_aged, because the written time of an immutable file can no longer be changed.
  Undeletable stuck(dir / "stuck.log");
  if (stuck.kind() == Undeletable::Kind::None) {
    GTEST_SKIP()
        << "running as root where the immutable attribute cannot be set: no file is undeletable";
  }
  // Only for the immutable file, since a read-only folder would not let a second file be created.
  // This one is dated slightly later than `now` assumes, and the extra hour of age covers that
  // gap.
  if (stuck.kind() == Undeletable::Kind::ImmutableFile) file_aged("other.log", kRetentionAge + 1h);

  // Created after the preparation, so the records checked below come from the pass alone.
  Capture capture;
  run_retention_pass(dir.path(), now);

  auto records = capture.records();
  // An ASSERT, because records[0] must exist for the checks that follow.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, Level::Warn);
  EXPECT_EQ(records[0].target, "velkarune_launcher_lib");
  EXPECT_EQ(records[0].message,
            fmt::format("log retention: could not remove {}: {}", (dir / "stuck.log").string(),
                        os_error_text(stuck.expected_errno())));
  EXPECT_TRUE(fs::exists(dir / "stuck.log"));
  if (stuck.kind() == Undeletable::Kind::ImmutableFile) {
    EXPECT_FALSE(fs::exists(dir / "other.log"));
  }
}

// A missing folder and a plain file in the folder's place fail differently when listed, yet both
// must end the pass without a record. The plain file must also survive being passed as the folder.
TEST_F(Retention, FolderThatCannotBeListedEndsSilently) {
  Capture capture;
  run_retention_pass(dir / "missing", std::chrono::system_clock::now());
  write_text(dir / "not-a-folder", "x");
  run_retention_pass(dir / "not-a-folder", std::chrono::system_clock::now());
  EXPECT_TRUE(capture.records().empty());
  EXPECT_TRUE(fs::exists(dir / "not-a-folder"));
}

// ---------------------------------------------------------------------------------------------
// Capture and filter together

TEST_F(InstalledLogger, CaptureSeesEventsTheFilterHides) {
  LoggerOptions options;
  options.filter = *Filter::parse("error");
  options.console = console.get();
  ASSERT_EQ(install(options), std::nullopt);
  Capture capture;
  debug("other::module", "hidden detail", {field("k", "v")});
  EXPECT_TRUE(capture.contains(Level::Debug, "hidden detail"));
  // While a Capture is alive, enabled() answers true even where the filter says no; code that asks
  // first would otherwise skip the event and the capture would miss it.
  EXPECT_TRUE(enabled(Level::Debug, "other::module"));
  flush();
  // The filter still holds for the real outputs: the captured event must not reach the console.
  EXPECT_EQ(console.text(), "");
}

}  // namespace
}  // namespace velkarune::log
