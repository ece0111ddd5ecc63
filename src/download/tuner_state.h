#pragma once
// The data of a download's concurrency tuner, kept in its active-download entry: which kind of
// disk the install folder is on, the transfer settings chosen for it and the trial state. The
// stepping (tuner_tick) belongs to the tuner unit; this header only holds the values, so the table
// can carry them.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace velkarune::download {

enum class DiskKind { Ssd, Hdd, Unknown };

// "SSD", "HDD", "Unknown": the names of log fields.
constexpr std::string_view disk_kind_name(DiskKind kind) {
  switch (kind) {
    case DiskKind::Ssd:
      return "SSD";
    case DiskKind::Hdd:
      return "HDD";
    case DiskKind::Unknown:
      break;
  }
  return "Unknown";
}

struct TunerTrial {
  std::vector<std::uint64_t> samples;  // smoothed speeds after the warm-up
  std::uint64_t pre_speed = 0;         // the baseline when the trial began
  std::uint32_t from = 0;              // the concurrency before the trial
  std::uint32_t warmup_left = 10;
  std::uint32_t samples_left = 15;

  bool operator==(const TunerTrial&) const = default;
};

struct ConcurrencyTuner {
  std::optional<TunerTrial> trial;
  std::uint32_t split = 2;     // pieces per file fetched in parallel
  std::uint32_t max_conn = 4;  // connections per server
  std::uint64_t speed = 0;     // smoothed bytes per second, set before each tick
  bool speed_limited = false;  // a speed limit is in force; set before each tick
  std::uint32_t concurrent = 1;
  std::uint32_t stable_ticks = 0;
  std::uint32_t cooldown = 0;
  std::uint32_t lockout = 0;
  DiskKind disk = DiskKind::Unknown;

  bool operator==(const ConcurrencyTuner&) const = default;
};

// A fresh tuner with the transfer settings of the disk kind: SSD 16/16/2, else 2/4/1
// (split, connections per server, initial concurrency).
constexpr ConcurrencyTuner initial_tuner(DiskKind disk) {
  ConcurrencyTuner tuner;
  tuner.disk = disk;
  if (disk == DiskKind::Ssd) {
    tuner.split = 16;
    tuner.max_conn = 16;
    tuner.concurrent = 2;
  }
  return tuner;
}

}  // namespace velkarune::download
