#include "download/evaluation.h"
#include "download/status_index.h"

#include <gtest/gtest.h>

namespace velkarune::download {
namespace {

TellStatusResp record(std::string gid, std::string status, std::string completed = "0",
                      std::string speed = "0") {
  TellStatusResp r;
  r.gid = std::move(gid);
  r.status = std::move(status);
  r.completed_length = std::move(completed);
  r.download_speed = std::move(speed);
  return r;
}

const PollMoment kMoment{std::chrono::steady_clock::time_point{}, false};

PolledDownload download_of(std::vector<std::string> gids) {
  PolledDownload d;
  d.game_id = 7;
  d.gids = std::move(gids);
  d.total_bytes = 1000;
  d.total_files = static_cast<std::uint32_t>(d.gids.size());
  d.verifying = false;
  d.verify_finished = true;
  return d;
}

TEST(MonitorNumbers, OnlyUnsignedDecimalsCount) {
  struct Case {
    const char* text;
    std::uint64_t value;
  };
  for (const Case& c :
       {Case{"123", 123}, Case{"+5", 5}, Case{"", 0}, Case{"-1", 0}, Case{"abc", 0}, Case{"12x", 0},
        Case{"++1", 0}, Case{"18446744073709551615", 18446744073709551615ull},
        Case{"18446744073709551616", 0}}) {
    EXPECT_EQ(read_agent_number(c.text), c.value) << c.text;
  }
}

TEST(MonitorStatusIndex, LaterRecordOfTheSameGidWinsAndAnUntouchedWaitingFileIsNotKept) {
  StatusLists lists{{record("a", "active")}, {}, {record("b", "paused"), record("a", "complete")}};
  StatusIndex index(lists);
  ASSERT_TRUE(index.find("a"));
  EXPECT_EQ(index.find("a")->status, "complete");
  EXPECT_EQ(index.find("b")->status, "paused");
  EXPECT_EQ(index.find("c"), nullptr);

  // Put back in the queue with nothing done: the record goes; with bytes or a check pending, it
  // stays.
  index.update(record("b", "waiting"));
  EXPECT_EQ(index.find("b"), nullptr);
  index.update(record("c", "waiting", "5"));
  TellStatusResp pending = record("d", "waiting");
  pending.verify_integrity_pending = "true";
  index.update(pending);
  EXPECT_TRUE(index.find("c"));
  EXPECT_TRUE(index.find("d"));
  EXPECT_EQ(index.size(), 3u);
}

TEST(MonitorEvaluation, StateFollowsTheFiles) {
  struct Case {
    std::vector<std::string> statuses;
    DownloadState state;
  };
  for (const Case& c : {Case{{"complete", "complete"}, DownloadState::Extracting},
                        Case{{"paused", "paused"}, DownloadState::Paused},
                        Case{{"paused", "active"}, DownloadState::Downloading},
                        Case{{"complete", "waiting"}, DownloadState::Downloading}}) {
    StatusLists lists;
    std::vector<std::string> gids;
    for (std::size_t i = 0; i < c.statuses.size(); ++i) {
      gids.push_back("g" + std::to_string(i));
      lists.push_back({record(gids.back(), c.statuses[i], "10", "0")});
    }
    const Evaluation e = evaluate_download(download_of(gids), StatusIndex(lists), {}, kMoment);
    EXPECT_EQ(e.progress.state, c.state) << c.statuses[0] << "," << c.statuses[1];
    EXPECT_EQ(e.finished, c.state == DownloadState::Extracting);
  }
}

TEST(MonitorEvaluation, SumsCountsAndBadNumbersCountZero) {
  StatusLists lists{{record("a", "active", "abc", "100")}, {record("b", "complete", "400", "0")}};
  PolledDownload d = download_of({"a", "b", "missing"});
  const Evaluation e = evaluate_download(d, StatusIndex(lists), {}, kMoment);
  EXPECT_EQ(e.progress.completed_bytes, 400u);
  EXPECT_EQ(e.progress.active_chunks, 1u);
  EXPECT_EQ(e.progress.scanned_files, 1u);
  EXPECT_EQ(e.progress.total_files, 3u);
  EXPECT_EQ(e.progress.state, DownloadState::Downloading);
  EXPECT_FALSE(e.finished);  // a GID without a record is not complete
}

TEST(MonitorEvaluation, FilesKnownCompleteAreNoLongerAskedForAndStillCount) {
  ActiveDownload entry;
  entry.game_id = 7;
  entry.gids = {"a", "b", "c", "d"};
  entry.complete_files = {{"b", 300}};
  entry.complete_files_bytes = 300;
  StatusIndex live;
  live.update(record("a", "active", "20"));
  live.update(record("c", "waiting"));  // says nothing: not kept
  const PolledDownload copy = polled_copy(entry, live);
  EXPECT_EQ(copy.gids, (std::vector<std::string>{"a"}));
  EXPECT_EQ(copy.unreported, 2u);  // c and d: waiting untouched
  EXPECT_EQ(copy.known_complete, 1u);
  EXPECT_EQ(copy.known_complete_bytes, 300u);
  // A file waiting untouched is not complete either.
  PolledDownload waiting = copy;
  waiting.gids = {};
  EXPECT_FALSE(evaluate_download(waiting, StatusIndex(), {}, kMoment).finished);

  PolledDownload d = download_of({"a", "c"});
  d.known_complete = 1;
  d.known_complete_bytes = 300;
  d.total_files = 3;
  const StatusLists first{{record("a", "complete", "200")}, {record("c", "active", "50", "10")}};
  const Evaluation e = evaluate_download(d, StatusIndex(first), {}, kMoment);
  EXPECT_EQ(e.progress.completed_bytes, 550u);
  EXPECT_EQ(e.progress.scanned_files, 2u);
  EXPECT_EQ(e.newly_complete, (std::vector<std::pair<std::string, std::uint64_t>>{{"a", 200}}));
  EXPECT_FALSE(e.finished);

  d.gids = {"c"};
  d.known_complete = 2;
  d.known_complete_bytes = 500;
  const Evaluation last =
      evaluate_download(d, StatusIndex({{record("c", "complete", "400")}}), {}, kMoment);
  EXPECT_EQ(last.progress.completed_bytes, 900u);
  EXPECT_EQ(last.progress.scanned_files, 3u);
  EXPECT_EQ(last.progress.state, DownloadState::Extracting);
  EXPECT_TRUE(last.finished);
}

TEST(MonitorEvaluation, VerificationKeepsTheStoredBytesAndShowsTheTargetUntilSpeedAppears) {
  PolledDownload d = download_of({"a", "b"});
  d.verifying = true;
  d.verify_finished = false;
  d.completed_bytes = 700;
  d.verify_target = 5;
  d.speed.unchecked = {"a", "b"};
  StatusLists checking{{record("a", "active", "0", "0")}, {record("b", "active", "0", "0")}};
  Evaluation e = evaluate_download(d, StatusIndex(checking), {}, kMoment);
  EXPECT_TRUE(e.verifying);
  EXPECT_EQ(e.progress.state, DownloadState::Scanning);
  EXPECT_EQ(e.progress.completed_bytes, 700u);
  EXPECT_EQ(e.progress.download_speed, 0u);
  EXPECT_EQ(e.progress.total_files, 5u);

  StatusLists moving{{record("a", "active", "10", "50")}, {record("b", "active", "0", "0")}};
  e = evaluate_download(d, StatusIndex(moving), {}, kMoment);
  EXPECT_FALSE(e.verifying);
  EXPECT_EQ(e.progress.state, DownloadState::Downloading);

  // After a first verification, a later one no longer shows "scanning".
  d.verify_finished = true;
  StatusLists pending{{record("a", "active", "10", "0")}};
  pending[0][0].verify_integrity_pending = "true";
  e = evaluate_download(d, StatusIndex(pending), {}, kMoment);
  EXPECT_TRUE(e.verifying);
  EXPECT_EQ(e.progress.state, DownloadState::Downloading);
}

// What the monitor writes back into the entry after a tick, as the next tick's copy sees it.
void carry(PolledDownload& d, const Evaluation& e) {
  if (d.verifying && !e.verifying) d.verify_finished = true;
  d.verifying = e.verifying;
  d.completed_bytes = e.completed_bytes;
  d.speed = e.speed;
  if (e.tuner) d.tuner = e.tuner;
}

TEST(MonitorEvaluation, TheRowsFigureHoldsOnlyUntilTheAgentHasCheckedWhatIsOnDisk) {
  // A resume after a restart: the row said 700 of 1000, both files were on disk. The agent checks
  // "a" first and keeps only its whole pieces (300), starts fetching it while "b" waits for its
  // check; "b" is wiped and starts again from 0, then transfers: every file on disk has been
  // checked, and the figure is what the agent found. It never passes the total.
  PolledDownload d = download_of({"a", "b"});
  d.verifying = true;
  d.verify_finished = false;
  d.completed_bytes = 700;
  d.speed.unchecked = {"a", "b"};
  struct Poll {
    const char* a_status;
    const char* a_done;
    const char* a_speed;
    const char* b_status;
    const char* b_done;
    const char* b_speed;
    std::uint64_t shown;
    DownloadState state;
  };
  const std::vector<Poll> polls = {
      {"active", "0", "0", "waiting", "0", "0", 700, DownloadState::Scanning},
      {"active", "300", "40", "waiting", "0", "0", 700, DownloadState::Downloading},
      {"active", "450", "40", "active", "0", "0", 700, DownloadState::Downloading},
      {"active", "500", "40", "active", "250", "0", 750, DownloadState::Downloading},
      {"active", "520", "40", "active", "0", "0", 750, DownloadState::Downloading},
      {"complete", "600", "0", "active", "390", "0", 990, DownloadState::Downloading},
      {"complete", "600", "0", "active", "350", "40", 950, DownloadState::Downloading},
      {"complete", "600", "0", "active", "900", "40", 1000, DownloadState::Downloading},
  };
  for (std::size_t i = 0; i < polls.size(); ++i) {
    const Poll& p = polls[i];
    StatusLists lists{{record("a", p.a_status, p.a_done, p.a_speed)},
                      {record("b", p.b_status, p.b_done, p.b_speed)}};
    const Evaluation e = evaluate_download(d, StatusIndex(lists), {}, kMoment);
    EXPECT_EQ(e.progress.completed_bytes, p.shown) << "poll " << i;
    EXPECT_EQ(e.progress.total_bytes, 1000u) << "poll " << i;
    EXPECT_EQ(e.progress.state, p.state) << "poll " << i;
    carry(d, e);
  }
}

TEST(MonitorEvaluation, WithNoFileLeftToCheckTheBytesShownAreTheAgentsAndNeverPassTheTotal) {
  struct Case {
    const char* name;
    std::uint64_t shown_before;
    bool held;         // the file is still to be checked
    const char* done;  // the agent's count for the one file
    std::uint64_t shown;
  };
  for (const Case& c : {
           // The folder was deleted during a pause: the agent starts again from nothing.
           Case{"files gone", 600, false, "0", 0},
           Case{"growing", 600, false, "650", 650},
           // A re-issued file is checked before it is fetched on: what was shown holds.
           Case{"re-issued file checked", 600, true, "0", 600},
           // A row written by another variant of the game: its figure is past this total.
           Case{"held past the total", 5000, true, "10", 1000},
       }) {
    PolledDownload d = download_of({"a"});
    d.completed_bytes = c.shown_before;
    if (c.held) d.speed.unchecked = {"a"};
    StatusLists lists{{record("a", "active", c.done, "0")}};
    const Evaluation e = evaluate_download(d, StatusIndex(lists), {}, kMoment);
    EXPECT_EQ(e.progress.completed_bytes, c.shown) << c.name;
  }
}

TEST(MonitorEvaluation, FileErrorsAreClassifiedByCodeThenWordsAndRetriedThreeTimesAtMost) {
  struct Case {
    std::optional<std::string> code;
    std::string message;
    std::uint8_t retries;
    bool queued;
    std::string key;
    std::optional<TryCause> printed = std::nullopt;
  };
  const std::vector<Case> cases = {
      // What the real agent reports for a refused connection once its tries are spent.
      {"1", "Failed to establish connection, cause: Connection refused", 0, true,
       "download.error.network|raw=Failed to establish connection, cause: Connection refused"},
      {"1", "Failed to establish connection, cause: Connection refused", 2, true, ""},
      {"1", "Failed to establish connection, cause: Connection refused", 3, false,
       "download.error.network|raw=Failed to establish connection, cause: Connection refused"},
      // What it reports for a file of a Metalink whose addresses all failed (refused, dropped,
      // bytes
      // that never matched): code 1 and this bare message.
      {"1", "No URI available.", 0, true, ""},
      {"1", "No URI available.", 3, false, "download.error.network|raw=No URI available."},
      // A 404 arrives as "No URI available." with code 3: the code decides.
      {"3", "No URI available.", 0, false,
       "download.error.resource_not_found|raw=No URI available."},
      // What the agent printed about the last try tells what the status hides: a certificate
      // that does not verify is not tried again.
      {"1", "No URI available.", 0, false,
       "download.error.certificate|raw=SSL/TLS handshake failure: `expired'",
       TryCause{1, "SSL/TLS handshake failure: `expired'"}},
      // A handshake the line cut is tried again like any network fault.
      {"1", "No URI available.", 0, true, "",
       TryCause{1, "SSL/TLS handshake failure: Error in the pull function."}},
      {"1", "No URI available.", 3, false,
       "download.error.network|raw=SSL/TLS handshake failure: Error in the pull function.",
       TryCause{1, "SSL/TLS handshake failure: Error in the pull function."}},
      // A full disk, in the agent's own numbering.
      {"9", "Write disk cache flush failure index=0", 0, false,
       "download.error.disk_full|raw=Write disk cache flush failure index=0"},
      {"32", "Checksum validation failed", 0, true, ""},
      {std::nullopt, "Could Not Resolve host", 0, true, ""},
      {std::nullopt, "open: Permission denied", 0, false,
       "download.error.write_blocked|raw=open: Permission denied"},
  };
  for (const Case& c : cases) {
    TellStatusResp failing = record("a", "error");
    failing.error_message = c.message;
    failing.error_code = c.code;
    StatusLists lists{{failing}, {record("b", "active", "0", "10")}};
    FailedFiles failed;
    failed["a"] = FailedFileInfo{
        ManifestEntry{"Data/a.bin", "ff", 10, {}}, c.retries, "/games/x", {"http://c"}, c.printed};
    const Evaluation e =
        evaluate_download(download_of({"a", "b"}), StatusIndex(lists), failed, kMoment);
    const bool corrupt = c.code == "32";
    // A corrupt file is fetched again at once; a failure on the line first waits out its pause.
    EXPECT_EQ(e.retries.size(), c.queued && corrupt ? 1u : 0u)
        << c.message << " " << int(c.retries);
    EXPECT_EQ(e.reissue_pauses.size(), c.queued && !corrupt ? 1u : 0u)
        << c.message << " " << int(c.retries);
    if (c.queued) {
      EXPECT_FALSE(e.error);
      EXPECT_EQ(e.progress.state, DownloadState::Downloading);
      if (corrupt) {
        EXPECT_TRUE(e.retries[0].checksum);
        EXPECT_EQ(e.retries[0].gid, "a");
      } else {
        EXPECT_EQ(e.reissue_pauses[0].first, "a");
        EXPECT_EQ(e.reissue_pauses[0].second,
                  kMoment.at + reissue_pause(kMoment.first_reissue_pause, c.retries));
      }
    } else {
      ASSERT_TRUE(e.error);
      EXPECT_EQ(*e.error, c.key);
      EXPECT_EQ(e.progress.state, DownloadState::Failed);
      EXPECT_EQ(e.progress.error, c.key);
    }
  }
  // A file the table does not know is not retried.
  TellStatusResp failing = record("a", "error");
  StatusLists lists{{failing}};
  const Evaluation e = evaluate_download(download_of({"a"}), StatusIndex(lists), {}, kMoment);
  ASSERT_TRUE(e.error);
  EXPECT_EQ(*e.error, "download.error.unknown|raw=aria2 reported error on gid a");
}

TEST(MonitorEvaluation, AFileFailedOnTheLineIsReissuedOnlyOnceItsGrowingPauseHasPassed) {
  // A refused connection: each re-issue waits three times longer than the one before, three
  // minutes and a quarter in all from the first pause of 15 s.
  std::chrono::milliseconds total{0};
  for (std::uint8_t retries = 0; retries < kMaxFileRetries; ++retries)
    total += reissue_pause(kMoment.first_reissue_pause, retries);
  EXPECT_EQ(total, std::chrono::seconds(15 + 45 + 135));
  const auto second_pause = reissue_pause(kMoment.first_reissue_pause, 1);

  TellStatusResp failing = record("a", "error");
  failing.error_code = "1";
  failing.error_message = "No URI available.";
  StatusLists lists{{failing}, {record("b", "active", "0", "10")}};
  FailedFiles failed;
  failed["a"] = FailedFileInfo{
      ManifestEntry{"Data/a.bin", "ff", 10, {}}, 1, "/games/x", {"http://c"}, std::nullopt};
  const auto begun = kMoment.at + std::chrono::seconds(7);
  failed["a"].reissue_due = begun + second_pause;
  for (const auto& [at, queued] :
       {std::pair{begun, false}, std::pair{begun + second_pause - std::chrono::seconds(1), false},
        std::pair{begun + second_pause, true}}) {
    const Evaluation e = evaluate_download(download_of({"a", "b"}), StatusIndex(lists), failed,
                                           PollMoment{at, false});
    EXPECT_FALSE(e.error);
    EXPECT_TRUE(e.reissue_pauses.empty());  // its pause has begun already
    EXPECT_EQ(e.progress.state, DownloadState::Downloading);
    ASSERT_EQ(e.retries.size(), queued ? 1u : 0u);
    if (queued) {
      EXPECT_EQ(e.retries[0].gid, "a");
      EXPECT_FALSE(e.retries[0].checksum);
    }
  }
  // Paused by the player meanwhile: the re-issue waits for the resume.
  StatusLists paused{{failing}, {record("b", "paused", "0", "0")}};
  const Evaluation e = evaluate_download(download_of({"a", "b"}), StatusIndex(paused), failed,
                                         PollMoment{begun + second_pause, false});
  EXPECT_TRUE(e.retries.empty());
  EXPECT_FALSE(e.error);
  EXPECT_EQ(e.progress.state, DownloadState::Paused);
}

TEST(MonitorEvaluation, TheMeasuredSpeedIsShownAndSteersTheTuner) {
  // The file grew by 1000 bytes in the half second since the last poll; the agent says 5000 B/s.
  const auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::seconds(100);
  PolledDownload d = download_of({"a"});
  d.speed.marks = {{t0, 0}};
  d.speed.lengths = {{"a", 1000}};
  d.tuner = initial_tuner(DiskKind::Hdd);
  d.tuner->speed = 1000;
  const PollMoment limited{t0 + std::chrono::milliseconds(500), true};
  StatusLists moving{{record("a", "active", "2000", "5000")}};
  Evaluation e = evaluate_download(d, StatusIndex(moving), {}, limited);
  EXPECT_EQ(e.progress.download_speed, 2000u);
  ASSERT_TRUE(e.tuner);
  EXPECT_EQ(e.tuner->speed, 1250u);  // 0.25 x 2000 + 0.75 x 1000
  EXPECT_TRUE(e.tuner->speed_limited);
  EXPECT_EQ(e.tuner->stable_ticks, 1u);

  StatusLists paused{{record("a", "paused", "1", "0")}};
  e = evaluate_download(d, StatusIndex(paused), {}, kMoment);
  ASSERT_TRUE(e.tuner);
  EXPECT_EQ(e.tuner->speed, 1000u);
  EXPECT_EQ(e.tuner->stable_ticks, 0u);

  d.tuner->stable_ticks = 14;
  e = evaluate_download(d, StatusIndex(moving), {}, limited);
  EXPECT_FALSE(e.concurrency_change);  // no trial under a speed limit
  e = evaluate_download(d, StatusIndex(moving), {}, kMoment);
  ASSERT_TRUE(e.concurrency_change);
  EXPECT_EQ(*e.concurrency_change, 2u);
}

}  // namespace
}  // namespace velkarune::download
