#include "download/status_poll.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "download/status_index.h"

namespace velkarune::download {
namespace {

// The records of a call's answer, which the multicall wraps in a list of one.
EngineResult<std::vector<TellStatusResp>> records_of(Json& answer, std::string_view method) {
  if (!answer.is_array() || answer.size() != 1 || !answer[0].is_array()) {
    return EngineError::internal(
        fmt::format("aria2 status poll: {} answered {}", method, answer.dump()));
  }
  std::vector<TellStatusResp> records;
  records.reserve(answer[0].size());
  for (Json& record : answer[0]) {
    auto read = read_status_record(record);
    if (!read) return std::move(read).error();
    records.push_back(std::move(*read));
  }
  return records;
}

std::uint64_t stat_number(const Json& stat, const char* key) {
  auto member = stat.find(key);
  if (member == stat.end() || !member->is_string()) return 0;
  return read_agent_number(member->get_ref<const std::string&>());
}

}  // namespace

const std::vector<std::string>& status_keys() {
  static const std::vector<std::string> keys = {
      "status",       "gid",       "completedLength",       "downloadSpeed",
      "errorMessage", "errorCode", "verifyIntegrityPending"};
  return keys;
}

std::vector<AgentCall> StatusPoll::calls() {
  ++tick_;
  const Json keys = status_keys();
  // Those not read last time, and room for twice as many as stopped in the last tick: a burst is
  // read whole once it is known, however large, or the older part of it would never come.
  const std::uint64_t behind = stopped_total_ - stopped_seen_;
  const std::uint64_t asked = behind + std::max<std::uint64_t>(kStoppedPageMin, 2 * stopped_last_);
  std::vector<AgentCall> calls;
  calls.push_back({"aria2.getGlobalStat", Json::array()});
  calls.push_back({"aria2.tellActive", Json::array({keys})});
  calls.push_back({"aria2.tellStopped", Json::array({-1, asked, keys})});
  asks_waiting_ = tick_ % kWaitingPageEveryTicks == 1;
  if (asks_waiting_)
    calls.push_back({"aria2.tellWaiting", Json::array({waiting_offset_, kWaitingPage, keys})});
  return calls;
}

EngineResult<PollAnswer> StatusPoll::read(Json result) {
  const std::size_t expected = asks_waiting_ ? 4 : 3;
  if (!result.is_array() || result.size() != expected) {
    return EngineError::internal(
        fmt::format("aria2 status poll: {} answers to {} calls", result.size(), expected));
  }
  Json& stat_answer = result[0];
  if (!stat_answer.is_array() || stat_answer.size() != 1 || !stat_answer[0].is_object()) {
    return EngineError::internal(
        fmt::format("aria2 status poll: getGlobalStat answered {}", stat_answer.dump()));
  }
  auto active = records_of(result[1], "tellActive");
  if (!active) return std::move(active).error();
  auto stopped = records_of(result[2], "tellStopped");
  if (!stopped) return std::move(stopped).error();
  std::vector<TellStatusResp> waiting;
  if (asks_waiting_) {
    auto page = records_of(result[3], "tellWaiting");
    if (!page) return std::move(page).error();
    waiting = std::move(*page);
  }

  const Json& stat = stat_answer[0];
  std::uint64_t total = stat_number(stat, "numStoppedTotal");
  // A new agent counts from 0 again.
  if (total < stopped_seen_) stopped_seen_ = 0;
  const std::uint64_t fresh = total - stopped_seen_;
  // Newest first: the first `fresh` are the ones stopped since the last read. When more stopped
  // than were asked for, the older rest come next tick.
  if (fresh <= stopped->size()) {
    stopped->resize(static_cast<std::size_t>(fresh));
    stopped_seen_ = total;
  }
  stopped_last_ = total >= stopped_total_ ? total - stopped_total_ : total;
  stopped_total_ = total;
  if (asks_waiting_) {
    const std::uint64_t queued = stat_number(stat, "numWaiting");
    waiting_offset_ = waiting_offset_ + kWaitingPage >= queued ? 0 : waiting_offset_ + kWaitingPage;
  }

  PollAnswer answer;
  std::unordered_set<std::string> now_active;
  now_active.reserve(active->size());
  for (const auto& record : *active) now_active.insert(record.gid);
  std::unordered_set<std::string> seen_stopped;
  for (const auto& record : *stopped) seen_stopped.insert(record.gid);
  for (const auto& gid : active_) {
    if (!now_active.contains(gid) && !seen_stopped.contains(gid)) answer.left_active.push_back(gid);
  }
  active_ = std::move(now_active);

  // The waiting page is the oldest news, the stopped ones (oldest first) the newest.
  answer.records.reserve(waiting.size() + active->size() + stopped->size());
  for (auto& record : waiting) answer.records.push_back(std::move(record));
  for (auto& record : *active) answer.records.push_back(std::move(record));
  for (auto it = stopped->rbegin(); it != stopped->rend(); ++it)
    answer.records.push_back(std::move(*it));
  return answer;
}

}  // namespace velkarune::download
