// scan_install_path as a page calls it: the dispatcher reads "installPath" and "manifest", the body
// scans a real folder on the blocking pool and answers the byte count.

#include <future>

#include <gtest/gtest.h>

#include "config.h"
#include "core/app.h"
#include "core/state_registry.h"
#include "core/store.h"
#include "download/scan_command.h"
#include "ipc/dispatcher.h"
#include "shell/headless_shell.h"
#include "support/dispatch_call.h"
#include "support/main_loop.h"
#include "support/temp_dir.h"

namespace velkarune::download {
namespace {

using testing::TempDir;

using Reply = testing::CommandReply;

class ScanCommand : public ::testing::Test {
 protected:
  ScanCommand() : stores_(dir_ / "data"), runtime_(main_.context(), 2, 2), app_{state_, stores_, runtime_, shell_, config_},
                  dispatcher_(app_) {
    register_scan_command(dispatcher_);
    testing::write_text(dir_ / "game" / "Wow.exe", "1234567");
    testing::write_text(dir_ / "game" / "Data" / "common.MPQ", "abcdefghij");
  }
  ~ScanCommand() override { runtime_.shutdown(); }

  Reply call(Json args) {
    std::promise<Reply> done;
    auto reply = done.get_future();
    main_.run_sync([&] {
      dispatcher_.dispatch_or_reject(ipc::Call{.name = "scan_install_path", .args = std::move(args), .window = "install",
                                               .reply = [&done](bool ok, OrderedJson value) {
                                                 done.set_value({ok, std::move(value)});
                                               }});
      return true;
    });
    return reply.get();
  }

  Json args_with(Json manifest) {
    return Json{{"installPath", (dir_ / "game").string()}, {"manifest", std::move(manifest)}};
  }

  TempDir dir_;
  testing::MainLoopThread main_;
  StateRegistry state_;
  StoreRegistry stores_;
  Runtime runtime_;
  shell::HeadlessShell shell_;
  Config config_ = Config::built_in();
  App app_;
  ipc::Dispatcher dispatcher_;
};

TEST_F(ScanCommand, AnswersTheBytesOfFilesOfTheRightSize) {
  auto reply = call(args_with(Json::parse(R"([
    {"path": "Wow.exe", "sha256": "ff", "size": 7},
    ["data/COMMON.mpq", "ff", 10],
    {"path": "Data/missing.MPQ", "sha256": "ff", "size": 3, "chunkHashes": ["ff"]},
    {"path": "Data/common.MPQ", "sha256": "ff", "size": 9}
  ])")));
  ASSERT_TRUE(reply.ok) << reply.value.dump();
  EXPECT_EQ(reply.value, OrderedJson(17));

  reply = call(args_with(Json::array()));
  ASSERT_TRUE(reply.ok);
  EXPECT_EQ(reply.value, OrderedJson(0));
}

TEST_F(ScanCommand, ABadManifestRejectsTheCallWithTheArgumentError) {
  const std::string prefix = "invalid args `manifest` for command `scan_install_path`: ";
  struct Case {
    const char* manifest;
    std::string refusal;
  };
  const Case cases[] = {
      {R"([{"path": "Wow.exe", "sha256": "ff"}])", prefix + "element 0: missing field `size`"},
      {R"([["Wow.exe", "ff", -1]])", prefix + "element 0: field `size`: invalid value: integer -1, expected an unsigned 64-bit integer"},
      {R"([["Wow.exe", "ff", 1.5]])", prefix + "element 0: field `size`: invalid type: floating point 1.5, expected an unsigned 64-bit integer"},
      {R"([["Wow.exe", "ff"]])", prefix + "element 0: invalid length 2, expected struct ManifestEntry with 4 elements"},
      {R"({"path": "Wow.exe"})", prefix + "invalid type: an object, expected an array of ManifestEntry"},
  };
  for (const auto& c : cases) {
    auto reply = call(args_with(Json::parse(c.manifest)));
    EXPECT_FALSE(reply.ok) << c.manifest;
    EXPECT_EQ(reply.value, OrderedJson(c.refusal)) << c.manifest;
  }

  auto reply = call(Json{{"manifest", Json::array()}});
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.value, OrderedJson("invalid args `installPath` for command `scan_install_path`: command "
                                     "scan_install_path missing required key installPath"));
}

}  // namespace
}  // namespace velkarune::download
