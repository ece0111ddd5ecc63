#include "download/speed_meter.h"

#include <gtest/gtest.h>

namespace velkarune::download {
namespace {

using std::chrono::milliseconds;
constexpr std::uint64_t kMiB = 1 << 20;

struct Clock {
  std::chrono::steady_clock::time_point now =
      std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
};

FileReading fetching(std::string_view gid, std::uint64_t completed) {
  return {gid, completed, true, true};
}

// Twelve polls of a file fetched at 2 MiB/s; answers its completed length.
std::uint64_t fetch_steadily(SpeedMeter& meter, Clock& clock) {
  std::uint64_t done = 0;
  for (int poll = 0; poll < 12; ++poll) {
    clock.now += milliseconds(500);
    done += kMiB;
    measure_speed(meter, clock.now, {fetching("a", done)});
  }
  return done;
}

TEST(SpeedMeter, ShowsTheBytesThatArriveOverTheWindowWhateverTheirRhythm) {
  // Polls come every 500 ms plus the pass's own work; a capped agent lets bytes in by bursts. One
  // figure is off by at most one poll's bytes over the window; their mean is the rate.
  struct Case {
    const char* name;
    std::uint64_t rate;  // bytes per second
    bool bursty;         // every other poll sees nothing, the next twice as much
    double tolerance;    // of one figure
  };
  for (const Case& c :
       {Case{"2 MiB/s", 2 * kMiB, false, 0.01}, Case{"8 MiB/s", 8 * kMiB, false, 0.01},
        Case{"2 MiB/s in bursts", 2 * kMiB, true, 0.15},
        Case{"uncapped in bursts", 300 * kMiB, true, 0.15}}) {
    double sum = 0;
    int figures = 0;
    SpeedMeter meter;
    Clock clock;
    std::uint64_t done = 0;
    std::uint64_t held = 0;  // bytes arrived that a burst has not yet shown
    const milliseconds steps[] = {milliseconds(510), milliseconds(620), milliseconds(505),
                                  milliseconds(560)};
    for (int poll = 0; poll < 40; ++poll) {
      const milliseconds step = steps[poll % 4];
      clock.now += step;
      held += c.rate * static_cast<std::uint64_t>(step.count()) / 1000;
      if (!c.bursty || poll % 2 == 1) {
        done += held;
        held = 0;
      }
      const std::uint64_t speed = measure_speed(meter, clock.now, {fetching("a", done)});
      if (poll < 12) continue;  // the window fills
      EXPECT_NEAR(static_cast<double>(speed), static_cast<double>(c.rate),
                  c.tolerance * static_cast<double>(c.rate))
          << c.name << " poll " << poll;
      sum += static_cast<double>(speed);
      ++figures;
    }
    EXPECT_NEAR(sum / figures, static_cast<double>(c.rate), 0.03 * static_cast<double>(c.rate))
        << c.name;
  }
}

TEST(SpeedMeter, CountsThatMoveOnceASecondGiveTheirRateAndAStallShows) {
  // Polls every 500 ms; the agent's count moves by 8 MiB every other poll. Every figure, not just
  // their mean, is the rate; once the count stops for more than 2 s the figure falls.
  SpeedMeter meter;
  Clock clock;
  std::uint64_t done = 0;
  for (int poll = 0; poll < 30; ++poll) {
    clock.now += milliseconds(poll % 3 == 0 ? 520 : 490);
    if (poll % 2 == 1) done += 8 * kMiB;
    const std::uint64_t speed = measure_speed(meter, clock.now, {fetching("a", done)});
    if (poll >= 12) {
      EXPECT_NEAR(static_cast<double>(speed), 8.0 * kMiB, 0.05 * 8 * kMiB) << "poll " << poll;
    }
  }
  std::uint64_t speed = 0;
  for (int poll = 0; poll < 6; ++poll) {
    clock.now += milliseconds(500);
    speed = measure_speed(meter, clock.now, {fetching("a", done)});
  }
  EXPECT_LT(speed, 6 * kMiB);
}

TEST(SpeedMeter, FollowsARateChangeWithinTheWindow) {
  SpeedMeter meter;
  Clock clock;
  std::uint64_t done = 0;
  std::uint64_t speed = 0;
  for (int poll = 0; poll < 20; ++poll) {
    clock.now += milliseconds(500);
    done += kMiB;  // 2 MiB/s
    speed = measure_speed(meter, clock.now, {fetching("a", done)});
  }
  EXPECT_EQ(speed, 2 * kMiB);
  for (int poll = 0; poll < 11; ++poll) {
    clock.now += milliseconds(500);
    done += 4 * kMiB;  // 8 MiB/s
    speed = measure_speed(meter, clock.now, {fetching("a", done)});
  }
  EXPECT_EQ(speed, 8 * kMiB);
}

TEST(SpeedMeter, WhatAHashCheckAcceptedOrAFailedPieceTookIsNoArrival) {
  // "old" was on disk: its check accepts 100 MiB, then it fetches 1 MiB per poll. "small" was not:
  // it is fetched whole between two polls. "b", at 10 MiB at the poll before, loses a piece that
  // failed its hash, then goes on. "new" is first reported fetching, at 2 MiB: it had nothing.
  SpeedMeter meter;
  meter.unchecked = {"old"};
  meter.lengths = {{"b", 10 * kMiB}};
  Clock clock;
  struct Poll {
    FileReading old_file;
    FileReading small;
    FileReading b;
    std::uint64_t arrived;  // the meter's running total afterwards
  };
  const std::vector<Poll> polls = {
      {{"old", 0, true, false}, {"small", 0, false, false}, fetching("b", 10 * kMiB), 0},
      {{"old", 50 * kMiB, true, false},
       {"small", 64 * 1024, false, false},
       fetching("b", 11 * kMiB),
       64 * 1024 + kMiB},
      {fetching("old", 100 * kMiB),
       {"small", 64 * 1024, false, false},
       fetching("b", 4 * kMiB),
       64 * 1024 + kMiB},
      {fetching("old", 101 * kMiB),
       {"small", 64 * 1024, false, false},
       fetching("b", 5 * kMiB),
       64 * 1024 + 3 * kMiB},
  };
  for (std::size_t i = 0; i < polls.size(); ++i) {
    clock.now += milliseconds(500);
    measure_speed(meter, clock.now, {polls[i].old_file, polls[i].small, polls[i].b});
    EXPECT_EQ(meter.arrived, polls[i].arrived) << "poll " << i;
  }
  EXPECT_TRUE(meter.unchecked.empty());
  clock.now += milliseconds(500);
  measure_speed(meter, clock.now, {fetching("old", 101 * kMiB), fetching("new", 2 * kMiB)});
  EXPECT_EQ(meter.arrived, 64 * 1024 + 5 * kMiB);
}

TEST(SpeedMeter, AnActiveLineWhereNothingArrivesForTheWindowShowsZeroUntilBytesComeAgain) {
  // A partition or a stopped server: the files stay active, their counts stand still.
  SpeedMeter meter;
  Clock clock;
  std::uint64_t done = fetch_steadily(meter, clock);
  std::vector<std::uint64_t> stalled;
  for (int poll = 0; poll < 240; ++poll) {  // two minutes
    clock.now += milliseconds(500);
    stalled.push_back(measure_speed(meter, clock.now, {{"a", done, true, false}}));
  }
  // Within the window the figure falls; from the window's end on it is 0, however long it lasts.
  const auto window_polls = static_cast<std::size_t>(kSpeedWindow / milliseconds(500));
  for (std::size_t i = window_polls; i < stalled.size(); ++i)
    EXPECT_EQ(stalled[i], 0u) << "stalled poll " << i;
  // The line comes back at 4 MiB/s: its first figures are its own, not spread over the stall.
  std::uint64_t speed = 0;
  for (int poll = 0; poll < 3; ++poll) {
    clock.now += milliseconds(500);
    done += 2 * kMiB;
    speed = measure_speed(meter, clock.now, {fetching("a", done)});
  }
  EXPECT_EQ(speed, 4 * kMiB);
}

TEST(SpeedMeter, NothingActiveShowsZeroAndAPauseDoesNotDiluteTheNextWindow) {
  SpeedMeter meter;
  Clock clock;
  std::uint64_t done = fetch_steadily(meter, clock);
  clock.now += std::chrono::seconds(30);
  EXPECT_EQ(measure_speed(meter, clock.now, {{"a", done, false, false}}), 0u);  // paused
  clock.now += milliseconds(500);
  EXPECT_EQ(measure_speed(meter, clock.now, {fetching("a", done)}),
            0u);  // resumed: no interval yet
  clock.now += milliseconds(500);
  done += kMiB;
  EXPECT_EQ(measure_speed(meter, clock.now, {fetching("a", done)}), 2 * kMiB);
}

}  // namespace
}  // namespace velkarune::download
