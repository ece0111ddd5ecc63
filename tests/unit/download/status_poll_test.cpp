#include "download/status_poll.h"

#include <deque>
#include <map>
#include <random>
#include <set>

#include <gtest/gtest.h>

#include "download/status_index.h"

namespace velkarune::download {
namespace {

// The agent's queues as the status poll sees them: active, waiting (paused ones among them) and
// stopped in the order the downloads stopped, with the count of every stop of its life.
class FakeAgent {
 public:
  struct File {
    std::string status = "waiting";
    std::uint64_t completed = 0;
  };

  explicit FakeAgent(std::size_t files) {
    for (std::size_t i = 0; i < files; ++i) {
      const std::string gid = gid_of(i);
      files_[gid] = File{};
      waiting_.push_back(gid);
    }
  }
  static std::string gid_of(std::size_t i) {
    char text[17];
    std::snprintf(text, sizeof text, "%016zx", i + 1);
    return text;
  }

  // One step of transfer: each active file gains bytes and some finish; the queue fills the free
  // places, and a few small files run and finish within the step.
  void run_step(std::mt19937& random, std::size_t concurrency) {
    for (auto it = active_.begin(); it != active_.end();) {
      File& file = files_[*it];
      file.completed += 1000;
      if (random() % 3 == 0) {
        stop(*it, "complete");
        it = active_.erase(it);
      } else {
        ++it;
      }
    }
    const std::size_t quick = random() % 5;
    for (std::size_t i = 0; i < quick; ++i) {
      const std::string gid = take_waiting();
      if (gid.empty()) break;
      files_[gid].completed = 500;
      stop(gid, "complete");
    }
    while (active_.size() < concurrency) {
      const std::string gid = take_waiting();
      if (gid.empty()) break;
      files_[gid].status = "active";
      active_.push_back(gid);
    }
  }
  // The first active file paused (put back in the queue), or the first paused one let go again.
  void pause_one() {
    if (active_.empty()) return;
    const std::string gid = active_.front();
    active_.erase(active_.begin());
    files_[gid].status = "paused";
    waiting_.push_front(gid);
  }
  void unpause_all() {
    for (const auto& gid : waiting_) {
      if (files_[gid].status == "paused") files_[gid].status = "waiting";
    }
  }
  void remove_result(const std::string& gid) { std::erase(stopped_, gid); }
  // A new agent: the stop count starts again; the files go on as they were.
  void restart() { stopped_total_ = 0; }

  Json answer(const std::vector<AgentCall>& calls) {
    Json result = Json::array();
    for (const AgentCall& call : calls) {
      ++calls_made_;
      const Json& p = call.params;
      if (refuse_next_) {
        refuse_next_ = false;
        result.push_back(Json{{"code", 1}, {"message", "refused"}});
      } else if (call.method == "aria2.getGlobalStat") {
        result.push_back(Json::array({Json{{"numActive", std::to_string(active_.size())},
                                           {"numWaiting", std::to_string(waiting_.size())},
                                           {"numStopped", std::to_string(stopped_.size())},
                                           {"numStoppedTotal", std::to_string(stopped_total_)}}}));
      } else if (call.method == "aria2.tellActive") {
        result.push_back(Json::array({records(active_)}));
      } else if (call.method == "aria2.tellStopped") {
        result.push_back(Json::array({page(stopped_, p[0].get<long>(), p[1].get<long>())}));
      } else if (call.method == "aria2.tellWaiting") {
        result.push_back(Json::array({page(waiting_, p[0].get<long>(), p[1].get<long>())}));
      } else {
        ADD_FAILURE() << "unexpected call " << call.method;
      }
    }
    return result;
  }
  std::vector<TellStatusResp> tell_status(const std::vector<std::string>& gids) {
    std::vector<TellStatusResp> out;
    for (const auto& gid : gids) out.push_back(record(gid));
    return out;
  }

  const std::map<std::string, File>& files() const { return files_; }
  std::size_t records_sent() const { return records_sent_; }
  void refuse_next() { refuse_next_ = true; }

 private:
  // The first file of the queue that is not paused, out of the queue.
  std::string take_waiting() {
    for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
      if (files_.at(*it).status != "waiting") continue;
      std::string gid = *it;
      waiting_.erase(it);
      return gid;
    }
    return {};
  }
  void stop(const std::string& gid, const char* status) {
    files_[gid].status = status;
    stopped_.push_back(gid);
    ++stopped_total_;
  }
  TellStatusResp record(const std::string& gid) {
    ++records_sent_;
    const File& file = files_.at(gid);
    TellStatusResp r;
    r.gid = gid;
    r.status = file.status;
    r.completed_length = std::to_string(file.completed);
    r.download_speed = file.status == "active" ? "1000" : "0";
    return r;
  }
  Json as_json(const TellStatusResp& r) {
    return Json{{"gid", r.gid},
                {"status", r.status},
                {"completedLength", r.completed_length},
                {"downloadSpeed", r.download_speed}};
  }
  Json records(const std::vector<std::string>& gids) {
    Json list = Json::array();
    for (const auto& gid : gids) list.push_back(as_json(record(gid)));
    return list;
  }
  // The agent's paging: from the offset on, or with a negative offset from the end backwards.
  template <class Queue>
  Json page(const Queue& queue, long offset, long num) {
    Json list = Json::array();
    const long size = static_cast<long>(queue.size());
    if (offset >= 0) {
      for (long i = offset; i < std::min(size, offset + num); ++i)
        list.push_back(as_json(record(queue[i])));
    } else {
      for (long i = size + offset; i >= 0 && i > size + offset - num; --i)
        list.push_back(as_json(record(queue[i])));
    }
    return list;
  }

  std::map<std::string, File> files_;
  std::vector<std::string> active_;
  std::deque<std::string> waiting_;
  std::vector<std::string> stopped_;
  std::uint64_t stopped_total_ = 0;
  std::size_t calls_made_ = 0;
  std::size_t records_sent_ = 0;
  bool refuse_next_ = false;
};

// The monitor's side: the live records, and the files it knows complete.
struct Watcher {
  StatusPoll poll;
  StatusIndex live;
  std::set<std::string> complete;

  // One tick; false when the poll failed.
  bool tick(FakeAgent& agent) {
    auto answer = poll.read(agent.answer(poll.calls()));
    if (!answer) return false;
    for (auto& record : agent.tell_status(answer->left_active))
      answer->records.push_back(std::move(record));
    for (auto& record : answer->records) {
      if (complete.contains(record.gid)) continue;
      live.update(std::move(record));
    }
    for (const auto& gid : live.gids()) {
      if (live.find(gid)->status == "complete") {
        complete.insert(gid);
        live.erase(gid);
      }
    }
    return true;
  }

  // Every file is as the agent has it, or waits untouched and has no record.
  void expect_matches(const FakeAgent& agent, int step) const {
    for (const auto& [gid, file] : agent.files()) {
      if (file.status == "complete") {
        EXPECT_TRUE(complete.contains(gid)) << gid << " step " << step;
        continue;
      }
      const TellStatusResp* record = live.find(gid);
      // A file paused or let go in the queue is seen so by the next page of the queue, or when
      // it starts.
      const bool queued_paused = record && record->status == "paused" && file.status == "waiting";
      if (file.status == "waiting" && file.completed == 0) {
        EXPECT_TRUE(!record || queued_paused) << gid << " step " << step;
        continue;
      }
      if (file.status == "paused" && !record) continue;
      ASSERT_TRUE(record) << gid << " " << file.status << " step " << step;
      if (!queued_paused) EXPECT_EQ(record->status, file.status) << gid << " step " << step;
      EXPECT_EQ(read_agent_number(record->completed_length), file.completed)
          << gid << " step " << step;
    }
  }
};

TEST(StatusPoll, AGameOfTwentyThousandFilesIsFollowedExactlyWithWorkThatFollowsTheChanges) {
  constexpr std::size_t kFiles = 20'000;
  constexpr std::size_t kConcurrency = 8;
  FakeAgent agent(kFiles);
  Watcher watcher;
  std::mt19937 random(45);
  std::size_t most_records = 0;
  int step = 0;
  while (watcher.complete.size() < kFiles && step < 20'000) {
    agent.run_step(random, kConcurrency);
    if (step % 97 == 5) agent.pause_one();
    if (step % 97 == 60) agent.unpause_all();
    const std::size_t before = agent.records_sent();
    ASSERT_TRUE(watcher.tick(agent));
    most_records = std::max(most_records, agent.records_sent() - before);
    if (step % 50 == 0) watcher.expect_matches(agent, step);
    ++step;
  }
  EXPECT_EQ(watcher.complete.size(), kFiles);
  EXPECT_EQ(watcher.live.size(), 0u);
  // A tick reads the running files, the few that stopped, one page of the queue now and then;
  // never the game.
  EXPECT_LE(most_records, kConcurrency + kStoppedPageMin + kWaitingPage + 8);
}

TEST(StatusPoll, StopsAreNotLostToABurstARemovedResultARefusedCallOrANewAgent) {
  FakeAgent agent(15'000);
  Watcher watcher;
  std::mt19937 random(7);
  // More stops between two ticks than a page asks for: the rest come in the ticks after.
  for (int i = 0; i < 300; ++i) agent.run_step(random, 8);
  ASSERT_TRUE(watcher.tick(agent));
  for (int i = 0; i < 8 && watcher.complete.size() < 2'000; ++i) ASSERT_TRUE(watcher.tick(agent));
  watcher.expect_matches(agent, 0);

  // A burst far beyond a page: thousands of small files checked between two ticks.
  for (int i = 0; i < 2'500; ++i) agent.run_step(random, 8);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(watcher.tick(agent));
  watcher.expect_matches(agent, 0);

  // Results removed from the stopped list (a finished game's) and a refused call.
  for (const auto& gid : watcher.complete) agent.remove_result(gid);
  agent.run_step(random, 8);
  agent.refuse_next();
  EXPECT_FALSE(watcher.tick(agent));
  ASSERT_TRUE(watcher.tick(agent));
  watcher.expect_matches(agent, 1);

  // A new agent counts its stops from nothing.
  agent.restart();
  for (int i = 0; i < 3; ++i) agent.run_step(random, 8);
  ASSERT_TRUE(watcher.tick(agent));
  ASSERT_TRUE(watcher.tick(agent));
  watcher.expect_matches(agent, 2);
}

}  // namespace
}  // namespace velkarune::download
