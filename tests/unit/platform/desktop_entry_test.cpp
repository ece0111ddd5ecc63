/*
 * Pins the exact text of desktop entries: how a program path is quoted for Exec, and the whole
 * file written for a sample entry, including its execute permission.
 */
#include "platform/desktop_entry.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace velkarune::platform {
namespace {

TEST(DesktopEntry, ExecArgumentQuoting) {
  // Two escapings stack up: quoting puts a backslash before a special character, then the key
  // file's string rule doubles it. So one quote mark gains two backslashes, and one backslash
  // becomes four. A percent sign is doubled without needing quotes.
  struct Case {
    std::string program, exec;
  } cases[] = {
      {"/opt/velkarune/launcher", "/opt/velkarune/launcher"},
      {"/home/o'neil/Velkarune Launcher/run", "\"/home/o'neil/Velkarune Launcher/run\""},
      {"/a \"b\"/$HOME/`x`", "\"/a \\\\\"b\\\\\"/\\\\$HOME/\\\\`x\\\\`\""},
      {"/a\\b", "\"/a\\\\\\\\b\""},
      {"/100%/run", "/100%%/run"},
  };
  for (const auto& c : cases) EXPECT_EQ(desktop_exec_argument(c.program), c.exec) << c.program;
}

TEST(DesktopEntry, WritesAnExecutableEntry) {
  testing::TempDir dir;
  // The Desktop folder is not there yet, so the writer has to create it.
  auto file = dir / "Desktop" / "Velkarune Launcher.desktop";
  ASSERT_TRUE(write_desktop_entry(file, {"Velkarune Launcher", "/opt/v l/launcher", "/opt/v l",
                                         "icon", "com.example.app", true})
                  .ok());
  // Exec is quoted because of the space, while Path is a plain string and keeps the space bare.
  EXPECT_EQ(testing::read_text(file),
            "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Velkarune Launcher\n"
            "Exec=\"/opt/v l/launcher\"\nPath=/opt/v l\nIcon=icon\nStartupWMClass=com.example.app\n"
            "StartupNotify=true\nTerminal=false\n");
  auto perms = std::filesystem::status(file).permissions();
  EXPECT_NE(perms & std::filesystem::perms::owner_exec, std::filesystem::perms::none);
}

}  // namespace
}  // namespace velkarune::platform
