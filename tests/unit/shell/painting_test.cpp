/*
 * Checks how the way of painting web pages is chosen from the machine's device and driver files.
 * The two detectors are tested alone, then choose_web_painting, which turns their findings into
 * environment variables. Each case builds a small file tree in a fresh temporary folder, so the
 * real hardware has no influence. The environment belongs to the whole process, so the last test
 * saves both variables first and puts them back at the end.
 */
#include "shell/painting_internal.h"

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace velkarune::shell {
namespace {

using velkarune::testing::TempDir;
using velkarune::testing::write_text;

TEST(WebPainting, OnlyARenderNodeCountsAsAGpu) {
  struct Case {
    const char* what;
    std::vector<std::string> entries;
    bool gpu;
  };
  // The entries are empty plain files, so only their names can decide: renderD128 counts, card0
  // does not.
  const Case cases[] = {
      {"no devices", {}, false},
      {"a display-only device", {"card0", "by-path/platform-simple-framebuffer.0-card"}, false},
      {"a GPU", {"card0", "renderD128"}, true},
      {"a second GPU's node only", {"card1", "renderD129"}, true},
  };
  for (const Case& c : cases) {
    TempDir dri;
    for (const std::string& entry : c.entries) write_text(dri / entry, "");
    EXPECT_EQ(has_render_node(dri.path()), c.gpu) << c.what;
  }
  // A missing folder reads as no GPU, not as an error.
  EXPECT_FALSE(has_render_node("/nonexistent/dri"));
}

TEST(WebPainting, NvidiasDriverIsSeenInSysfsOrProcfs) {
  struct Case {
    const char* what;
    std::vector<std::string> files;  // below the root; a trailing "/" makes a folder
    bool loaded;
  };
  // In the last case the path exists but is a plain file: the sysfs check asks for a folder, not
  // just for the name.
  const Case cases[] = {
      {"no driver", {"sys/module/i915/"}, false},
      {"nouveau", {"sys/module/nouveau/", "proc/driver/"}, false},
      {"the module in sysfs", {"sys/module/nvidia/"}, true},
      {"the version file in procfs", {"proc/driver/nvidia/version"}, true},
      {"a file, not the module's folder", {"sys/module/nvidia"}, false},
  };
  for (const Case& c : cases) {
    TempDir root;
    for (const std::string& file : c.files) {
      if (file.ends_with('/'))
        std::filesystem::create_directories(root / file);
      else
        write_text(root / file, "");
    }
    EXPECT_EQ(nvidia_driver_loaded(root.path()), c.loaded) << c.what;
  }
}

// The choice on a fake machine root: what the environment holds afterwards, a user's value kept.
TEST(WebPainting, TheEnvironmentFollowsTheMachineAndKeepsTheUsersValues) {
  constexpr const char* kCpu = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";
  constexpr const char* kDmabuf = "WEBKIT_DISABLE_DMABUF_RENDERER";
  struct Saved {
    const char* name;
    std::optional<std::string> value;
  };
  std::vector<Saved> saved;
  for (const char* name : {kCpu, kDmabuf}) {
    const char* value = ::getenv(name);
    // Copied into a string because the pointer from getenv may not outlive the setenv and unsetenv
    // calls below.
    saved.push_back({name, value ? std::optional<std::string>(value) : std::nullopt});
  }
  struct Case {
    const char* what;
    bool render_node;
    bool nvidia;
    const char* user_cpu;  // null: unset
    const char* user_dmabuf;
    const char* cpu;  // expected afterwards, null: unset
    const char* dmabuf;
  };
  // The two variables are chosen apart: no GPU sets the CPU one to "1", NVIDIA's driver sets the
  // DMA-BUF one to "1". A variable that is set, even to "", keeps its value.
  const Case cases[] = {
      {"a GPU without NVIDIA", true, false, nullptr, nullptr, nullptr, nullptr},
      {"no GPU", false, false, nullptr, nullptr, "1", nullptr},
      {"NVIDIA's driver", true, true, nullptr, nullptr, nullptr, "1"},
      {"NVIDIA's driver, the user wants DMA-BUF", true, true, nullptr, "0", nullptr, "0"},
      {"NVIDIA's driver, an empty value is the user's too", true, true, nullptr, "", nullptr, ""},
      {"no GPU, the user wants GPU painting", false, false, "0", nullptr, "0", nullptr},
  };
  for (const Case& c : cases) {
    TempDir root;
    // Made in each case, so "no GPU" here means an empty device folder, not a missing one.
    std::filesystem::create_directories(root / "dev/dri");
    if (c.render_node) write_text(root / "dev/dri/renderD128", "");
    if (c.nvidia) std::filesystem::create_directories(root / "sys/module/nvidia");
    // Both variables are set or cleared before each call; otherwise a "1" chosen in one case would
    // look like the user's value in the next.
    for (auto [name, value] : {std::pair{kCpu, c.user_cpu}, std::pair{kDmabuf, c.user_dmabuf}}) {
      if (value)
        ::setenv(name, value, 1);
      else
        ::unsetenv(name);
    }
    choose_web_painting(root.path());
    for (auto [name, expected] : {std::pair{kCpu, c.cpu}, std::pair{kDmabuf, c.dmabuf}}) {
      // The streamed text is evaluated only when a check fails, so a null value is not printed in
      // the passing case.
      const char* value = ::getenv(name);
      if (expected)
        EXPECT_STREQ(value, expected) << c.what << ": " << name;
      else
        EXPECT_EQ(value, nullptr) << c.what << ": " << name << " = " << value;
    }
  }

  for (const Saved& s : saved) {
    if (s.value)
      ::setenv(s.name, s.value->c_str(), 1);
    else
      ::unsetenv(s.name);
  }
}

}  // namespace
}  // namespace velkarune::shell
