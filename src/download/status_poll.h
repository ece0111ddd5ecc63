#pragma once
// What the monitor asks the agent each tick: the files that can have changed, never every file of
// a game. One multicall carries
//   - getGlobalStat, whose numStoppedTotal says how many downloads stopped since the last tick
//     (it counts every stop of the agent's life, results removed or not);
//   - tellActive, every tick: the files that run or are checked;
//   - tellStopped from the end of the stopped list, as many as stopped since the last tick (a small
//     file may wait, run and finish between two ticks without ever being seen active);
//   - every few ticks one page of tellWaiting, going round the queue, for what the other calls
//     cannot see (a waiting file that holds bytes, a file paused in the queue).
// A file that left the active list and is not among the newly stopped was paused or put back in the
// queue; those few are asked for by GID in a second request. The records that come are all a tick
// needs to know: the rest cannot have changed.

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "download/agent_client.h"
#include "download/engine_error.h"

namespace velkarune::download {

// The keys the evaluation reads, and no others: the agent answers on the thread that downloads
// and hashes, and every key is work there.
const std::vector<std::string>& status_keys();

inline constexpr std::uint32_t kWaitingPageEveryTicks = 4;
inline constexpr std::uint32_t kWaitingPage = 500;
inline constexpr std::uint32_t kStoppedPageMin = 64;

// What one tick learnt: the records, oldest news first (a later record of a GID wins), and the GIDs
// to ask for one by one.
struct PollAnswer {
  std::vector<TellStatusResp> records;
  std::vector<std::string> left_active;
};

class StatusPoll {
 public:
  // The calls of this tick's first request.
  std::vector<AgentCall> calls();
  // Its answer (the multicall's result); a call the agent refused fails the poll, and the paging
  // stays where it was.
  EngineResult<PollAnswer> read(Json result);

 private:
  std::uint64_t tick_ = 0;
  bool asks_waiting_ = false;
  std::uint64_t stopped_seen_ = 0;   // numStoppedTotal up to which every stop was read
  std::uint64_t stopped_total_ = 0;  // numStoppedTotal at the last answer
  std::uint64_t stopped_last_ = 0;   // how many stopped between the last two answers
  std::uint64_t waiting_offset_ = 0;
  std::unordered_set<std::string> active_;  // GIDs active at the last answer
};

}  // namespace velkarune::download
