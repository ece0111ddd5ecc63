#include "shell/painting.h"

#include <stdlib.h>

#include <string>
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
  EXPECT_FALSE(has_render_node("/nonexistent/dri"));
}

TEST(WebPainting, WithoutAGpuTheWebProcessesPaintWithTheCpuUnlessAlreadyChosen) {
  constexpr const char* kVariable = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";
  const char* before = ::getenv(kVariable);
  const std::string saved = before ? before : "";
  TempDir none, gpu;
  write_text(gpu / "renderD128", "");

  ::unsetenv(kVariable);
  choose_web_painting(gpu.path());
  EXPECT_EQ(::getenv(kVariable), nullptr);
  choose_web_painting(none.path());
  EXPECT_STREQ(::getenv(kVariable), "1");
  ::setenv(kVariable, "0", 1);
  choose_web_painting(none.path());
  EXPECT_STREQ(::getenv(kVariable), "0");

  if (before) ::setenv(kVariable, saved.c_str(), 1);
  else ::unsetenv(kVariable);
}

}  // namespace
}  // namespace velkarune::shell
