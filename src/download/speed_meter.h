#pragma once
// The speed a download's bytes arrive at: how much its files' completed lengths grew between the
// monitor's status polls, over the last few seconds. The agent's own per-file figure runs high,
// most of all under a speed limit (its limiter holds that figure, not the bytes, at the cap), and
// summed over several files higher still; the growth of the completed lengths is what reaches the
// disk.
//
// Growth the agent found rather than fetched is left out: a file that was on disk when the
// download started, or that was re-issued, may be hash-checked first, and its completed length
// then jumps by what the check accepted. Such a file counts only from the poll after the one where
// it was first seen transferring; any other file counts from nothing. A pure value, kept in the
// active-download entry and stepped once per poll.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace velkarune::download {

inline constexpr std::chrono::milliseconds kSpeedWindow{5'000};
// Counts that have not moved for this long show a stall (the agent moves them about once a second).
inline constexpr std::chrono::milliseconds kSpeedStall{2'000};

// One file as one poll reported it.
struct FileReading {
  std::string_view gid;
  std::uint64_t completed = 0;
  bool active = false;        // status "active" (transferring or being checked)
  bool transferring = false;  // active with a speed of its own: bytes are coming in
};

struct SpeedMeter {
  struct Mark {
    std::chrono::steady_clock::time_point at;
    std::uint64_t arrived = 0;  // the running total of counted growth at this poll
  };
  std::vector<Mark> marks;  // oldest first; the span of the window and one mark before it
  std::uint64_t arrived = 0;
  // Files whose growth counts, GID -> completed length at the last poll.
  std::map<std::string, std::uint64_t, std::less<>> lengths;
  // Files that may still be hash-checked (on disk at the start, or re-issued), not yet seen
  // transferring.
  std::set<std::string, std::less<>> unchecked;

  bool operator==(const SpeedMeter&) const = default;
};

// Steps the meter with one poll's readings of the files that have a record (see status_index.h:
// a file waiting untouched has none), taken at `at`; answers the speed in bytes per second over the
// window. With no file active, or nothing arrived for a whole window, the speed is 0 and the window
// starts again.
std::uint64_t measure_speed(SpeedMeter& meter, std::chrono::steady_clock::time_point at,
                            const std::vector<FileReading>& files);

}  // namespace velkarune::download
