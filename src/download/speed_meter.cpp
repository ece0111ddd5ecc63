#include "download/speed_meter.h"

#include <limits>
#include <utility>

namespace velkarune::download {

std::uint64_t measure_speed(SpeedMeter& meter, std::chrono::steady_clock::time_point at,
                            const std::vector<FileReading>& files) {
  std::uint64_t grown = 0;
  bool any_active = false;
  // Both rebuilt from this poll: a file no longer asked for (complete, re-issued) drops out.
  std::map<std::string, std::uint64_t, std::less<>> lengths;
  std::set<std::string, std::less<>> unchecked;
  for (const FileReading& file : files) {
    any_active = any_active || file.active;
    if (meter.unchecked.contains(file.gid)) {
      // Its growth so far may be the check's; from here on it is fetched.
      if (file.transferring)
        lengths.emplace(std::string(file.gid), file.completed);
      else
        unchecked.emplace(file.gid);
      continue;
    }
    auto last = meter.lengths.find(file.gid);
    // A length that went down (a piece that failed its hash) adds nothing.
    if (last != meter.lengths.end() && file.completed > last->second) {
      const std::uint64_t step = file.completed - last->second;
      grown = step > std::numeric_limits<std::uint64_t>::max() - grown
                  ? std::numeric_limits<std::uint64_t>::max()
                  : grown + step;
    }
    lengths.emplace(std::string(file.gid), file.completed);
  }
  meter.lengths = std::move(lengths);
  meter.unchecked = std::move(unchecked);
  meter.arrived += grown;

  if (!any_active) {
    meter.marks.clear();
    return 0;
  }
  // The agent moves its counts on about once a second, so marks are set where they moved: the
  // window then holds whole steps, not a varying number of them.
  if (grown > 0) {
    meter.marks.push_back({at, meter.arrived});
  } else if (meter.marks.size() <= 1) {
    // Nothing has arrived since the window began: it begins now, so the first bytes are measured
    // over the poll they came in, not over the wait for them.
    meter.marks.assign(1, {at, meter.arrived});
  }
  // Nothing arrived for a whole window: the line stands still.
  if (at - meter.marks.back().at >= kSpeedWindow) {
    meter.marks.assign(1, {at, meter.arrived});
    return 0;
  }
  // Keep the oldest mark that still spans the whole window.
  while (meter.marks.size() > 2 && at - meter.marks[1].at >= kSpeedWindow)
    meter.marks.erase(meter.marks.begin());
  const auto& first = meter.marks.front();
  // Counts that stopped moving end the window now, so a stall shows.
  const auto end = at - meter.marks.back().at > kSpeedStall ? at : meter.marks.back().at;
  const auto span = std::chrono::duration<double>(end - first.at).count();
  if (span <= 0) return 0;
  return static_cast<std::uint64_t>(static_cast<double>(meter.arrived - first.arrived) / span);
}

}  // namespace velkarune::download
