#include "download/speed_meter.h"

#include <limits>
#include <utility>

namespace velkarune::download {

std::uint64_t measure_speed(SpeedMeter& meter, std::chrono::steady_clock::time_point at,
                            const std::vector<FileReading>& files) {
  std::uint64_t grown = 0;
  bool any_active = false;
  // Rebuilt from this poll's files, which are few (a file waiting untouched sends none): a file no
  // longer reported (complete, re-issued) drops out. The unchecked ones are many in a repair and
  // are taken out one by one.
  std::map<std::string, std::uint64_t, std::less<>> lengths;
  for (const FileReading& file : files) {
    any_active = any_active || file.active;
    if (auto unchecked = meter.unchecked.find(file.gid); unchecked != meter.unchecked.end()) {
      // Its growth so far may be the check's; from here on it is fetched.
      if (file.transferring) {
        lengths.emplace(std::string(file.gid), file.completed);
        meter.unchecked.erase(unchecked);
      }
      continue;
    }
    // A file first reported has grown from nothing: it was not on disk at the start. A length
    // that went down (a piece that failed its hash) adds nothing.
    auto last = meter.lengths.find(file.gid);
    const std::uint64_t before = last != meter.lengths.end() ? last->second : 0;
    if (file.completed > before) {
      const std::uint64_t step = file.completed - before;
      grown = step > std::numeric_limits<std::uint64_t>::max() - grown
                  ? std::numeric_limits<std::uint64_t>::max()
                  : grown + step;
    }
    lengths.emplace(std::string(file.gid), file.completed);
  }
  meter.lengths = std::move(lengths);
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
