/*
 * Runs real /bin/sh children through start_process and checks the events that reach a sink: one
 * per line of text, marked with its stream, and the end last. Seen keeps them as tagged strings
 * behind a mutex, because delivery and the polling test can run at the same time. A test starts
 * the child, attaches the sink with deliver_to, polls with eventually, and shuts the runtime down
 * last.
 */
#include "download/agent_process.h"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/eventually.h"
#include "support/temp_dir.h"

namespace velkarune::download {
namespace {

// What a sink has been given, as "out:text", "err:text", "end:code".
class Seen {
 public:
  // The sink holds a pointer to this object, so a Seen has to outlive the last delivery.
  ProcessSink sink() {
    return [this](const ProcessEvent& event) {
      std::lock_guard lock(mutex_);
      switch (event.kind) {
        case ProcessEvent::Kind::Stdout:
          events_.push_back("out:" + event.text);
          break;
        case ProcessEvent::Kind::Stderr:
          events_.push_back("err:" + event.text);
          break;
        case ProcessEvent::Kind::Error:
          events_.push_back("error:" + event.text);
          break;
        case ProcessEvent::Kind::Terminated:
          // An end without an exit code becomes "end:-1", which is what a child killed by a signal
          // gives.
          events_.push_back("end:" + std::to_string(event.code.value_or(-1)));
          break;
      }
    };
  }
  // Returns a copy, so callers can look through it without holding the lock.
  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> events_;
};

TEST(AgentProcess, LinesOfBothStreamsInTheirOrderThenTheEnd) {
  Runtime runtime(nullptr, 2, 2);
  auto started = start_process(
      runtime, "/bin/sh",
      {"-c", "printf 'one\\r\\ntwo\\n'; printf 'bad\\n' >&2; printf 'three'; exit 3"});
  ASSERT_TRUE(started.ok());
  Seen seen;
  started->output->deliver_to(seen.sink());
  ASSERT_TRUE(testing::eventually(
      [&] { return !seen.events().empty() && seen.events().back().starts_with("end:"); }));
  EXPECT_TRUE(started->handle->has_ended());
  const std::vector<std::string> events = seen.events();
  std::vector<std::string> out;
  for (const auto& event : events) {
    if (event.starts_with("out:")) out.push_back(event);
  }
  // A carriage return before the line feed goes; an unended last line still counts.
  EXPECT_EQ(out, (std::vector<std::string>{"out:one", "out:two", "out:three"}));
  EXPECT_EQ(events.back(), "end:3");
  // Just the count is checked: where a stderr line lands among the stdout lines is left open.
  EXPECT_EQ(std::count(events.begin(), events.end(), "err:bad"), 1);
  // Three stdout lines, one stderr line and the end make five, so no error event or empty extra
  // line came along.
  EXPECT_EQ(events.size(), 5u);
  runtime.shutdown();
}

// The reader lets output gather before it reads; catch_up reads at once whatever is written.
TEST(AgentProcess, CatchUpDeliversWhatIsWrittenSoFar) {
  testing::TempDir dir;
  const std::string marker = (dir.path() / "written").string();
  Runtime runtime(nullptr, 2, 2);
  // The marker path arrives as $0 and needs no quoting inside the script. It is created after the
  // printf, so once it exists the line has been written. The exec puts sleep in the shell's place,
  // so the kill below hits the process that holds the pipes open.
  auto started = start_process(runtime, "/bin/sh",
                               {"-c", "printf 'cause\\n'; : > \"$0\"; exec sleep 30", marker});
  ASSERT_TRUE(started.ok());
  Seen seen;
  started->output->catch_up();  // nothing before a sink
  EXPECT_TRUE(seen.events().empty());
  started->output->deliver_to(seen.sink());
  ASSERT_TRUE(testing::eventually([&] { return std::filesystem::exists(marker); }));
  // The first round must already show the line without waiting; the later ones show that reading
  // again neither repeats it nor ends the stream.
  for (int i = 0; i < 50; ++i) {
    started->output->catch_up();
    ASSERT_EQ(seen.events(), (std::vector<std::string>{"out:cause"})) << "round " << i;
  }
  ::kill(started->handle->pid(), SIGKILL);
  ASSERT_TRUE(testing::eventually([&] { return seen.events().size() == 2; }));
  EXPECT_EQ(seen.events().back(), "end:-1");
  runtime.shutdown();
}

}  // namespace
}  // namespace velkarune::download
