#include "download/tuner.h"

#include <gtest/gtest.h>

#include <map>

#include "platform/volumes.h"
#include "support/scripted_volumes.h"
#include "support/temp_dir.h"

namespace velkarune::download {
namespace {

// Healthy ticks at one speed; the last step.
TunerStep run_healthy(ConcurrencyTuner& tuner, int ticks, std::uint64_t speed) {
  TunerStep last;
  for (int i = 0; i < ticks; ++i) {
    tuner.speed = speed;
    last = tuner_tick(tuner, true);
  }
  return last;
}

TEST(ConcurrencyTuner, TriesOneStepHigherAfterFifteenStableTicksFromTheDiskDefault) {
  struct Case {
    DiskKind disk;
    std::uint32_t tried;
  };
  for (const Case& c :
       {Case{DiskKind::Ssd, 3}, Case{DiskKind::Hdd, 2}, Case{DiskKind::Unknown, 2}}) {
    ConcurrencyTuner tuner = initial_tuner(c.disk);
    EXPECT_FALSE(run_healthy(tuner, 14, 1000).changed);
    const TunerStep step = run_healthy(tuner, 1, 1000);
    EXPECT_TRUE(step.changed);
    EXPECT_EQ(step.concurrent, c.tried);
    ASSERT_TRUE(tuner.trial);
    EXPECT_EQ(tuner.trial->from, c.tried - 1);
    EXPECT_EQ(tuner.trial->pre_speed, 1000u);
    EXPECT_EQ(tuner.stable_ticks, 0u);
  }
  ConcurrencyTuner top = initial_tuner(DiskKind::Ssd);
  top.concurrent = 4;
  EXPECT_FALSE(run_healthy(top, 40, 1000).changed);
  EXPECT_FALSE(top.trial);
  EXPECT_EQ(top.stable_ticks, 40u);
}

TEST(ConcurrencyTuner, KeepsTheStepWhenTheMedianReachesTheThresholdElseReverts) {
  // pre_speed 1000 gives the threshold 1050; the trial ends on its 25th tick (10 warm-up, 15
  // samples).
  struct Case {
    std::uint64_t pre;
    std::uint64_t during;
    bool kept;
  };
  for (const Case& c : {Case{1000, 1050, true}, Case{1000, 1049, false}, Case{0, 5000, false}}) {
    ConcurrencyTuner tuner = initial_tuner(DiskKind::Hdd);
    run_healthy(tuner, 15, c.pre);
    ASSERT_TRUE(tuner.trial);
    EXPECT_FALSE(run_healthy(tuner, 24, c.during).changed);
    ASSERT_TRUE(tuner.trial);
    EXPECT_EQ(tuner.trial->samples.size(), 14u);  // none from the warm-up
    const TunerStep last = run_healthy(tuner, 1, c.during);
    EXPECT_FALSE(tuner.trial);
    if (c.kept) {
      EXPECT_FALSE(last.changed);
      EXPECT_EQ(tuner.concurrent, 2u);
      EXPECT_EQ(tuner.lockout, 0u);
    } else {
      EXPECT_TRUE(last.changed);
      EXPECT_EQ(last.concurrent, 1u);
      EXPECT_EQ(tuner.concurrent, 1u);
      EXPECT_EQ(tuner.lockout, 150u);
    }
  }
}

TEST(ConcurrencyTuner, UnderASpeedLimitNoGainRaisesTheConcurrency) {
  // A capped line shows gains of a few per cent from one trial to the next (the cap bounds it), and
  // more than 5 % now and then. Without a limit only the threshold decides.
  enum class Limit { None, FromTheStart, FromTheTrial };
  struct Case {
    Limit limit;
    std::uint64_t during;  // the smoothed speed through the trial; 1000 before it
    bool kept;
  };
  for (const Case& c :
       {Case{Limit::None, 1020, false}, Case{Limit::None, 1170, true},
        Case{Limit::FromTheStart, 1020, false}, Case{Limit::FromTheStart, 1170, false},
        Case{Limit::FromTheTrial, 1020, false}, Case{Limit::FromTheTrial, 1170, false}}) {
    ConcurrencyTuner tuner = initial_tuner(DiskKind::Hdd);
    tuner.speed_limited = c.limit == Limit::FromTheStart;
    const TunerStep begun = run_healthy(tuner, 15, 1000);
    if (c.limit == Limit::FromTheStart) {
      // No trial starts at all, however long it runs.
      EXPECT_FALSE(begun.changed);
      EXPECT_FALSE(run_healthy(tuner, 100, c.during).changed);
      EXPECT_FALSE(tuner.trial);
      EXPECT_EQ(tuner.concurrent, 1u);
      continue;
    }
    ASSERT_TRUE(begun.changed);
    tuner.speed_limited = c.limit == Limit::FromTheTrial;
    const TunerStep ended = run_healthy(tuner, 25, c.during);
    EXPECT_FALSE(tuner.trial);
    EXPECT_EQ(tuner.concurrent, c.kept ? 2u : 1u) << c.during;
    EXPECT_EQ(ended.changed, !c.kept);
  }
}

TEST(ConcurrencyTuner, UnhealthyTickDropsToOneThenCoolsDownBeforeTheLockout) {
  ConcurrencyTuner tuner = initial_tuner(DiskKind::Ssd);
  run_healthy(tuner, 15, 1000);  // trial at 3
  ASSERT_EQ(tuner.concurrent, 3u);
  const TunerStep step = tuner_tick(tuner, false);
  EXPECT_TRUE(step.changed);
  EXPECT_EQ(step.concurrent, 1u);
  EXPECT_FALSE(tuner.trial);
  EXPECT_EQ(tuner.cooldown, 60u);
  EXPECT_EQ(tuner.lockout, 150u);

  tuner.stable_ticks = 7;
  EXPECT_FALSE(tuner_tick(tuner, true).changed);
  EXPECT_EQ(tuner.cooldown, 59u);
  EXPECT_EQ(tuner.lockout, 150u);
  EXPECT_EQ(tuner.stable_ticks, 7u);

  // At 1 an unhealthy tick only clears the count and any trial.
  EXPECT_FALSE(tuner_tick(tuner, false).changed);
  EXPECT_EQ(tuner.stable_ticks, 0u);
  // Cooldown, then lockout, then 15 stable ticks before the next trial.
  EXPECT_FALSE(run_healthy(tuner, 59 + 150 + 14, 1000).changed);
  EXPECT_TRUE(run_healthy(tuner, 1, 1000).changed);
}

TEST(DiskKind, TheVolumeHostingTheNearestExistingAncestorDecides) {
  testing::TempDir dir;
  testing::ScriptedVolumes volumes;
  volumes.hosted[dir.path()] = platform::Volume{.mount_point = "/games"};
  volumes.hosted["/usr"] = platform::Volume{.mount_point = "/"};
  volumes.kinds = {{"/games", platform::DiskKind::Ssd}, {"/", platform::DiskKind::Hdd}};
  // The install folder does not exist yet: its existing ancestor is the temporary folder.
  EXPECT_EQ(detect_disk_kind(volumes, dir.path() / "Games" / "Wrath"), DiskKind::Ssd);
  EXPECT_EQ(detect_disk_kind(volumes, "/usr"), DiskKind::Hdd);
  volumes.kinds["/games"] = platform::DiskKind::Unknown;
  EXPECT_EQ(detect_disk_kind(volumes, dir.path()), DiskKind::Unknown);
  volumes.hosted.erase("/usr");
  EXPECT_EQ(detect_disk_kind(volumes, "/usr"), DiskKind::Unknown);
  EXPECT_EQ(detect_disk_kind(volumes, "relative/nowhere"), DiskKind::Unknown);
}

}  // namespace
}  // namespace velkarune::download
