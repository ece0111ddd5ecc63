/*
 * Checks that a desktop autostart entry can be written, read back and removed, and that a bad
 * executable path or an unusable folder gives an error. The text the class produces goes through
 * parse_exec, which undoes each layer of escaping, so the tests compare the resulting argument
 * words and not one particular quoting style. The folder lookup is tested apart from the real
 * environment by handing it a map. The last test checks the fake's own record of calls and its
 * scripted failure.
 */
#include "platform/autostart_internal.h"

#include <map>

#include <glib.h>
#include <gtest/gtest.h>

#include "support/fake_autostart.h"
#include "support/temp_dir.h"

namespace velkarune::platform {
namespace {

using testing::TempDir;

// Reads the Exec key the way a desktop session does: the key file's string unescaping, the
// "%%" field code, then the shell-like word splitting.
std::vector<std::string> parse_exec(const std::string& entry) {
  // An entry that does not load, has no Exec key or does not split into words yields an empty
  // list, so the caller's comparison fails and shows what was expected.
  GKeyFile* file = g_key_file_new();
  std::vector<std::string> words;
  if (g_key_file_load_from_data(file, entry.data(), entry.size(), G_KEY_FILE_NONE, nullptr)) {
    gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
    // GLib returns null for a missing key, and a std::string must not be built from null.
    std::string line = exec ? exec : "";
    g_free(exec);
    std::string expanded;
    for (std::size_t i = 0; i < line.size(); ++i) {
      expanded += line[i];
      // The first percent sign was already copied, so skipping its twin turns "100%% sure" into
      // "100% sure". A single percent sign stays as it is.
      if (line[i] == '%' && i + 1 < line.size() && line[i + 1] == '%') ++i;
    }
    gchar** argv = nullptr;
    if (g_shell_parse_argv(expanded.c_str(), nullptr, &argv, nullptr)) {
      for (gchar** arg = argv; *arg; ++arg) words.emplace_back(*arg);
      g_strfreev(argv);
    }
  }
  g_key_file_free(file);
  return words;
}

TEST(XdgAutostart, EnableWritesAnEntryThatStartsTheLauncherMinimized) {
  TempDir dir;
  // The space in the folder name makes the entry depend on quoting: unquoted, the path would split
  // into two words.
  const std::filesystem::path exe = "/opt/Velkarune Launcher/bin/velkarune-launcher";
  // The autostart folder does not exist yet, so enable() has to make it.
  XdgAutostart autostart(dir / "autostart", exe, {"--minimized"});

  ASSERT_TRUE(autostart.enable().ok());
  auto path = dir / "autostart" / "com.velkarune.launcher.desktop";
  ASSERT_TRUE(std::filesystem::exists(path));
  auto text = testing::read_text(path);
  EXPECT_NE(text.find("[Desktop Entry]\nType=Application\n"), std::string::npos);
  EXPECT_EQ(parse_exec(text), (std::vector<std::string>{exe.string(), "--minimized"}));
  // The leading newline ties the match to the start of a line.
  EXPECT_NE(text.find("\nStartupWMClass=com.velkarune.launcher\n"), std::string::npos);
  EXPECT_TRUE(*autostart.is_enabled());

  // Enabling twice rewrites the same entry.
  ASSERT_TRUE(autostart.enable().ok());
  EXPECT_EQ(testing::read_text(path), text);

  ASSERT_TRUE(autostart.disable().ok());
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_FALSE(*autostart.is_enabled());
  // Disabling what is not registered is not an error.
  EXPECT_TRUE(autostart.disable().ok());
}

TEST(XdgAutostart, ExecLineSurvivesHostileExecutablePaths) {
  // Each path carries characters special to at least one layer: quotes, dollar, backtick and
  // semicolon to the shell-like splitting, percent to the field codes, backslash to both
  // escapings, and a newline to the line-based key file.
  const std::vector<std::string> paths = {
      "/home/p/Games/launcher",       "/home/p/My \"Games\"/launcher",
      "/home/p/$HOME/`id`/launcher",  "/home/p/100% sure/launcher",
      "/home/p/back\\slash/launcher", "/home/p/it's; rm -rf ~/launcher",
      "/home/p/new\nline/launcher",
  };
  for (const auto& exe : paths) {
    // Only entry_text() is called, so the folder is never needed on disk.
    XdgAutostart autostart(std::filesystem::path("/nowhere"), exe, {"--minimized"});
    auto text = autostart.entry_text();
    ASSERT_TRUE(text.ok()) << exe;
    EXPECT_EQ(parse_exec(*text), (std::vector<std::string>{exe, "--minimized"})) << exe;
  }
}

TEST(XdgAutostart, RefusesAnExecutableThatIsNotAnAbsolutePath) {
  EXPECT_FALSE(
      XdgAutostart(std::filesystem::path("/x"), "relative/launcher", {}).entry_text().ok());
  EXPECT_FALSE(XdgAutostart(std::filesystem::path("/x"), "", {}).entry_text().ok());
  EXPECT_FALSE(XdgAutostart(std::filesystem::path("/x"), "", {}).enable().ok());
}

TEST(XdgAutostart, FailuresAreTextsAndNoFolderMeansNoRegistration) {
  TempDir dir;
  // A plain file stands where a parent folder is needed, so the autostart folder cannot be created
  // beneath it.
  testing::write_text(dir / "file", "not a folder");
  XdgAutostart blocked(dir / "file" / "autostart", "/usr/bin/launcher", {"--minimized"});
  auto enabled = blocked.enable();
  ASSERT_FALSE(enabled.ok());
  EXPECT_NE(enabled.error().find("(os error"), std::string::npos) << enabled.error();

  // With no folder at all, disable() fails too, unlike disabling an entry that is merely absent.
  XdgAutostart nowhere(std::nullopt, "/usr/bin/launcher", {"--minimized"});
  EXPECT_FALSE(nowhere.enable().ok());
  EXPECT_FALSE(nowhere.disable().ok());
  EXPECT_FALSE(nowhere.entry_path().has_value());
}

TEST(AutostartFolder, FollowsTheXdgBaseDirectoryRules) {
  struct Case {
    std::map<std::string, std::string> env;
    std::optional<std::filesystem::path> folder;
  };
  // An empty or relative XDG_CONFIG_HOME counts as unset and falls back to .config under HOME;
  // without HOME there is then no folder.
  const std::vector<Case> cases = {
      {{{"XDG_CONFIG_HOME", "/cfg"}, {"HOME", "/home/p"}}, "/cfg/autostart"},
      {{{"HOME", "/home/p"}}, "/home/p/.config/autostart"},
      {{{"XDG_CONFIG_HOME", ""}, {"HOME", "/home/p"}}, "/home/p/.config/autostart"},
      {{{"XDG_CONFIG_HOME", "relative"}, {"HOME", "/home/p"}}, "/home/p/.config/autostart"},
      {{{"XDG_CONFIG_HOME", "relative"}}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    // Unset gives nullopt while set-but-empty gives "", so the function under test sees the two as
    // different inputs.
    auto lookup = [&](const char* name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    EXPECT_EQ(autostart_folder(lookup), c.folder);
  }
}

TEST(FakeAutostart, RecordsCallsAndFailsWhenTold) {
  testing::FakeAutostart fake;
  ASSERT_TRUE(fake.enable().ok());
  EXPECT_TRUE(fake.enabled);
  fake.failure = "scripted failure";
  auto result = fake.disable();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "scripted failure");
  // A scripted failure leaves the state as it was, yet the call is still recorded.
  EXPECT_TRUE(fake.enabled);
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"enable", "disable"}));
}

}  // namespace
}  // namespace velkarune::platform
