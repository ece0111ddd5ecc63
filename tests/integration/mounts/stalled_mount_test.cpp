// A FUSE mount whose daemon never answers, as an sshfs whose server went away: nothing that works
// on a folder elsewhere may wait on it. The disk query answers from the main thread, the tuner's
// disk kind answers, and the diagnostics export ends within its bound and names the mount it could
// not read.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <thread>

#include <fmt/format.h>
#include <zip.h>

#include "download/tuner.h"
#include "integration/mounts/private_mounts.h"
#include "integration/system/system_world.h"
#include "platform/volumes.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace velkarune::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Far above what the calls take on a loaded box; only a call that waits on the mount reaches it.
constexpr auto kBound = 30s;

class StalledMountTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(stalled_.failure(), "") << "no stalled FUSE mount to test with";
  }

  // fn's result when it comes within kBound. Otherwise the mount is aborted, which releases the
  // call (its requests fail), so the test ends instead of hanging.
  template <class F>
  auto within_bound(F fn) -> std::optional<decltype(fn())> {
    using R = decltype(fn());
    std::packaged_task<R()> task(std::move(fn));
    auto result = task.get_future();
    std::thread runner(std::move(task));
    const bool answered = result.wait_for(kBound) == std::future_status::ready;
    if (!answered) stalled_.abort();
    runner.join();
    if (!answered) return std::nullopt;
    return result.get();
  }

  TempDir temp_;
  StalledFuseMount stalled_{temp_ / "stalled"};
  SystemWorld world_{temp_ / "data", "http://127.0.0.1:9/"};
};

TEST_F(StalledMountTest, TheDiskQueryOfAFolderElsewhereAnswers) {
  fs::create_directories(temp_ / "Games");
  auto reply = within_bound([&] {
    return world_.call("get_disk_info", {{"path", (temp_ / "Games/WoW").string()}});
  });
  ASSERT_TRUE(reply.has_value()) << "get_disk_info held the main thread on the stalled mount";
  ASSERT_TRUE(reply->ok) << reply->value.dump();
  EXPECT_GT(reply->value["total"].get<std::uint64_t>(), 0u);

  auto kind = within_bound(
      [&] { return download::detect_disk_kind(platform::LinuxVolumes(), temp_ / "Games/WoW"); });
  EXPECT_TRUE(kind.has_value()) << "the disk kind waited on the stalled mount";
}

TEST_F(StalledMountTest, TheDiagnosticsExportEndsAndNamesTheMountItCouldNotRead) {
  const fs::path target = temp_ / "out/diagnostics.zip";
  auto reply = within_bound([&] {
    return world_.call("export_diagnostics", {{"targetPath", target.string()}});
  });
  ASSERT_TRUE(reply.has_value()) << "export_diagnostics waited on the stalled mount";
  ASSERT_TRUE(reply->ok) << reply->value.dump();

  int error = 0;
  zip_t* archive = zip_open(target.c_str(), ZIP_RDONLY, &error);
  ASSERT_NE(archive, nullptr) << "libzip error " << error;
  zip_stat_t st;
  ASSERT_EQ(zip_stat(archive, "system-info.txt", 0, &st), 0);
  std::string report(st.size, '\0');
  zip_file_t* file = zip_fopen(archive, "system-info.txt", 0);
  ASSERT_EQ(zip_fread(file, report.data(), st.size), static_cast<zip_int64_t>(st.size));
  zip_fclose(file);
  zip_close(archive);

  EXPECT_NE(
      report.find(fmt::format("{} (not read: no answer within", stalled_.mount_point().string())),
      std::string::npos)
      << report;
  EXPECT_NE(report.find("\r\n/ "), std::string::npos) << "the root volume is still listed:\n"
                                                      << report;
}

TEST_F(StalledMountTest, AMountThatNeverAnswersIsAskedOnce) {
  const platform::LinuxVolumes volumes;
  const auto unread_reason = [&](const platform::VolumeListing& listing) {
    for (const platform::UnreadVolume& unread : listing.unread) {
      if (unread.mount_point == stalled_.mount_point().string()) return unread.reason;
    }
    return std::string("(listed as read)");
  };
  auto first = within_bound([&] { return volumes.list(100ms); });
  ASSERT_TRUE(first.has_value()) << "the listing waited beyond its limit";
  EXPECT_EQ(unread_reason(*first), "no answer within 0.1 s");
  EXPECT_FALSE(first->volumes.empty());
  // The first query still waits: a second listing does not start another.
  auto second = within_bound([&] { return volumes.list(100ms); });
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(unread_reason(*second), "still no answer to an earlier query");

  // Once the mount fails its requests the waiting query ends, and the next listing asks again.
  stalled_.abort();
  std::string reason;
  EXPECT_TRUE(eventually([&] {
    reason = unread_reason(volumes.list(5s));
    return reason != "still no answer to an earlier query";
  }));
  EXPECT_EQ(reason, "Transport endpoint is not connected (os error 107)");
}

}  // namespace
}  // namespace velkarune::testing
