/*
 * Compares what is left of a download with the figure from the previous poll and projects that
 * pace onto the horizon, so one instance has to follow one download, and its first poll answers
 * false.
 */
#include "download/end_pace.h"

#include <algorithm>

namespace velkarune::download {

bool EndPace::near_end(const ActiveDownload& entry, const StatusIndex& live,
                       std::chrono::steady_clock::time_point now,
                       std::chrono::milliseconds horizon) {
  std::uint64_t done = entry.complete_files_bytes;
  bool at_work = false;
  live.for_each([&](const TellStatusResp& record) {
    const bool complete = record.status == "complete";
    if (!complete && record.status != "active") return;
    // Set before the gid lookup: an active transfer unknown to the entry counts as work but adds
    // no bytes.
    at_work = at_work || !complete;
    auto file = entry.gid_files.find(record.gid);
    if (file == entry.gid_files.end()) return;
    const std::uint64_t size = file->second.size;
    done += complete ? size : std::min(size, read_agent_number(record.completed_length));
  });
  // Capped at the total, so the unsigned subtraction cannot wrap.
  const std::uint64_t left = entry.total_bytes - std::min(entry.total_bytes, done);
  const std::optional<std::uint64_t> before = left_;
  const auto since = now - seen_;
  left_ = left;
  seen_ = now;
  if (!at_work || !before || *before <= left) return false;
  // left / pace <= horizon, the pace being (before - left) / since.
  const double gone = static_cast<double>(*before - left);
  // Multiplied out to avoid a division: 300 bytes before, 200 left after 2 s and a 5 s horizon
  // give 400 <= 500, so true.
  return static_cast<double>(left) * std::chrono::duration<double>(since).count() <=
         gone * std::chrono::duration<double>(horizon).count();
}

}  // namespace velkarune::download
