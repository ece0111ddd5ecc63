#pragma once
// The concurrency tuner: how many files the agent fetches at once ("max-concurrent-downloads").
// It starts from a value chosen by the kind of disk that holds the install folder; while the
// download runs smoothly it tries one step higher and keeps the step only when the smoothed speed
// improved by at least 5 %. Under a speed limit the limit bounds the line, so what a trial shows
// is noise: no trial starts, and one under way when a limit comes is reverted at its end. When the
// agent stops answering it drops to one file and waits before trying again. A pure state machine
// stepped by the monitor once per tick; the monitor hands the answer to the agent. Logs under
// velkarune_launcher_lib::download::tuner.

#include <cstdint>
#include <filesystem>

#include "download/tuner_state.h"

namespace velkarune::platform {
class VolumeSource;
}

namespace velkarune::download {

inline constexpr std::uint32_t kTunerStableTicks = 15;
inline constexpr std::uint32_t kTunerMaxConcurrent = 4;
inline constexpr std::uint32_t kTunerWarmupTicks = 10;
inline constexpr std::uint32_t kTunerSamples = 15;
inline constexpr double kTunerKeepFactor = 1.05;
inline constexpr std::uint32_t kTunerLockoutTicks = 150;
inline constexpr std::uint32_t kTunerCooldownTicks = 60;

struct TunerStep {
  bool changed = false;
  std::uint32_t concurrent = 0;  // the new value; meaningful only when changed
};

// One tick: healthy after a good status poll while the download transfers, unhealthy after a
// failed poll. The tuner is changed in place.
TunerStep tuner_tick(ConcurrencyTuner& tuner, bool healthy);

// The kind of disk holding the install folder (or its nearest existing ancestor): that of the
// volume it lies on, found as the install page's disk query finds it. Unknown when nothing can be
// told. Blocking; only the folder's own mount is asked.
DiskKind detect_disk_kind(const platform::VolumeSource& volumes,
                          const std::filesystem::path& install_path);

}  // namespace velkarune::download
