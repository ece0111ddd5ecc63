#include "download/end_pace.h"

#include <gtest/gtest.h>

namespace velkarune::download {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

TellStatusResp record(std::string gid, std::string status, std::string completed) {
  TellStatusResp r;
  r.gid = std::move(gid);
  r.status = std::move(status);
  r.completed_length = std::move(completed);
  return r;
}

// Four files of 100, 200, 300 and 400 bytes.
ActiveDownload four_files() {
  ActiveDownload entry;
  const std::uint64_t sizes[] = {100, 200, 300, 400};
  for (int i = 0; i < 4; ++i) {
    const std::string gid = std::string(1, static_cast<char>('a' + i));
    entry.gids.push_back(gid);
    entry.gid_files[gid] = ManifestEntry{.path = gid + ".bin", .size = sizes[i]};
    entry.total_bytes += sizes[i];
  }
  return entry;
}

StatusIndex records(std::vector<TellStatusResp> list) {
  StatusIndex index;
  for (auto& r : list) index.update(std::move(r));
  return index;
}

TEST(EndPace, NearOnlyWhenWhatIsLeftGoesWithinTheHorizonAtThePaceSinceTheLastPoll) {
  const Clock::time_point t0{};
  const milliseconds horizon{100};
  struct Case {
    const char* name;
    std::vector<TellStatusResp> first;
    std::vector<TellStatusResp> second;
    milliseconds between;
    bool near;
  };
  const Case cases[] = {
      // 1000 left, then 400 left 100 ms later (c, under check, reports its whole length): 400 more
      // take about 67 ms.
      {"fast enough",
       {record("a", "active", "0")},
       {record("a", "complete", "100"), record("b", "complete", "200"),
        record("c", "active", "300")},
       milliseconds(100),
       true},
      // 1000 left, then 700: 700 more take about 233 ms.
      {"too slow",
       {record("a", "active", "0")},
       {record("a", "complete", "100"), record("b", "active", "200")},
       milliseconds(100),
       false},
      {"nothing went",
       {record("a", "active", "50")},
       {record("a", "active", "50")},
       milliseconds(100),
       false},
      // The same bytes left as in "fast enough", with no file at work: a paused download.
      {"paused",
       {record("a", "active", "0")},
       {record("a", "complete", "100"), record("b", "complete", "200"),
        record("c", "paused", "300")},
       milliseconds(100),
       false},
      {"files unknown to the download count nothing",
       {record("a", "active", "0")},
       {record("x", "complete", "900"), record("a", "active", "10")},
       milliseconds(100),
       false},
  };
  for (const auto& c : cases) {
    ActiveDownload entry = four_files();
    EndPace pace;
    EXPECT_FALSE(pace.near_end(entry, records(c.first), t0, horizon))
        << c.name << ": a first poll has no pace";
    EXPECT_EQ(pace.near_end(entry, records(c.second), t0 + c.between, horizon), c.near) << c.name;
  }
}

TEST(EndPace, FilesKnownCompleteCountAsDone) {
  ActiveDownload entry = four_files();
  EndPace pace;
  const Clock::time_point t0{};
  ASSERT_FALSE(pace.near_end(entry, records({record("c", "active", "0")}), t0, milliseconds(100)));
  // The table has taken a and b as complete (their records gone from the live ones) and c is
  // halfway: 550 left of 1000, gone 450 in 50 ms, about 61 ms to go.
  entry.complete_files = {{"a", 100}, {"b", 200}};
  entry.complete_files_bytes = 300;
  EXPECT_TRUE(pace.near_end(entry, records({record("c", "active", "150")}), t0 + milliseconds(50),
                            milliseconds(100)));
}

}  // namespace
}  // namespace velkarune::download
