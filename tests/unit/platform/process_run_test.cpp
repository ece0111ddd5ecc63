/*
 * Runs small shell scripts through run_and_wait and checks how their end is reported: an exit
 * code, a killing signal, or an error when the program cannot be started.
 */
#include "platform/process_run.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace velkarune::platform {
namespace {

using testing::TempDir;

// Each call overwrites the same tool.sh, so a script must have ended before the next is written;
// run_and_wait sees to that.
std::filesystem::path script(const TempDir& dir, const std::string& body) {
  auto path = dir / "tool.sh";
  testing::write_text(path, "#!/bin/sh\n" + body + "\n");
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path;
}

TEST(ProcessRun, ExitCodesArgumentsAndEnvironment) {
  TempDir dir;
  ::setenv("VELKARUNE_PROCESS_TEST", "inherited", 1);
  auto tool = script(
      dir, "printf '%s|%s' \"$1\" \"$VELKARUNE_PROCESS_TEST\" > \"$(dirname \"$0\")/out\"; exit 3");
  auto status = run_and_wait(tool, {"/S"});
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(*status, (ExitStatus{true, 3}));
  EXPECT_FALSE(status->success());
  EXPECT_EQ(testing::read_text(dir / "out"), "/S|inherited");

  // The shell kills itself, so the status carries signal number 9 with the exited flag false.
  auto killed = run_and_wait(script(dir, "kill -9 $$"), {});
  ASSERT_TRUE(killed.ok());
  EXPECT_EQ(*killed, (ExitStatus{false, 9}));

  auto missing = run_and_wait(dir / "absent", {});
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().find("(os error 2)"), std::string::npos);
}

TEST(ProcessRun, StatusTexts) {
  EXPECT_EQ(exit_status_text({true, 2}), "exit code: 2");
  EXPECT_EQ(exit_status_text({true, 0}), "exit code: 0");
  // As a 32-bit int 0xC0000005 is -1073741819; such a code is printed as unsigned hex.
  EXPECT_EQ(exit_status_text({true, static_cast<int>(0xC0000005u)}), "exit code: 0xc0000005");
  EXPECT_EQ(exit_status_text({false, 15}), "signal: 15");
}

}  // namespace
}  // namespace velkarune::platform
