/*
 * Steps a download's concurrency through stable waiting, a trial one step higher, and a verdict
 * that keeps or reverts it. Each healthy tick does one thing: it counts down a wait, counts a
 * stable tick, or feeds the trial, and the last sample passes control to end_trial. The caller
 * sets the speed and the limit flag before the tick and acts on the returned step only when it is
 * marked as changed. Disk detection stands apart and supplies the kind from which a fresh tuner
 * gets its settings.
 */
#include "download/tuner.h"

#include <algorithm>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "core/logging.h"
#include "platform/volumes.h"
#include "system/disk_info.h"

namespace velkarune::download {
namespace {

constexpr std::string_view kTarget = "velkarune_launcher_lib::download::tuner";

std::uint64_t mib(std::uint64_t bytes) { return bytes >> 20; }

std::uint64_t saturating_u64(double value) {
  // Negated so that NaN gives 0 as well.
  if (!(value > 0)) return 0;
  // As a double this literal is 2^64, and casting a value that large to 64 bits is undefined, so
  // it is caught first.
  if (value >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

TunerStep end_trial(ConcurrencyTuner& tuner) {
  TunerTrial trial = std::move(*tuner.trial);
  tuner.trial.reset();
  std::uint64_t median = 0;
  if (!trial.samples.empty()) {
    std::sort(trial.samples.begin(), trial.samples.end());
    // With the full 15 samples this is index 7, the eighth smallest, so a few spikes or dips do
    // not decide the trial.
    median = trial.samples[trial.samples.size() / 2];
  }
  const std::uint64_t threshold =
      saturating_u64(static_cast<double>(trial.pre_speed) * kTunerKeepFactor);
  // A baseline of 100000000 needs a median of about 105000000. A baseline of 0 would let any
  // median pass, so such a trial is reverted.
  if (!tuner.speed_limited && trial.pre_speed > 0 && median >= threshold) {
    tuner.stable_ticks = 0;
    log::info(
        kTarget, "tuner: bump kept",
        {log::field("pre_mb_s", mib(trial.pre_speed)), log::field("post_median_mb_s", mib(median)),
         log::field("concurrent", tuner.concurrent)});
    return {};
  }
  const std::uint32_t raised = tuner.concurrent;
  tuner.concurrent = trial.from;
  tuner.lockout = kTunerLockoutTicks;
  tuner.stable_ticks = 0;
  log::info(
      kTarget, "tuner: bump reverted",
      {log::field("from", raised), log::field("to", tuner.concurrent),
       log::field("pre_mb_s", mib(trial.pre_speed)), log::field("post_median_mb_s", mib(median)),
       log::field("lockout", kTunerLockoutTicks)});
  return {true, tuner.concurrent};
}

}  // namespace

TunerStep tuner_tick(ConcurrencyTuner& tuner, bool healthy) {
  if (!healthy) {
    tuner.stable_ticks = 0;
    tuner.trial.reset();
    // Already at the minimum: the trial and the stable count are gone, but no new wait is set and
    // no change is reported.
    if (tuner.concurrent <= 1) return {};
    tuner.concurrent = 1;
    tuner.cooldown = kTunerCooldownTicks;
    tuner.lockout = kTunerLockoutTicks;
    log::info(kTarget, "tuner: RPC unhealthy → reset to min concurrent",
              {log::field("concurrent", 1u), log::field("lockout", kTunerLockoutTicks)});
    return {true, 1};
  }
  // The lockout does not count down while a cooldown runs, so after a reset the waits add up: 60 +
  // 150 ticks, then 15 stable ones before a trial can start.
  if (tuner.cooldown > 0) {
    --tuner.cooldown;
    return {};
  }
  if (!tuner.trial) {
    if (tuner.lockout > 0) {
      --tuner.lockout;
      return {};
    }
    ++tuner.stable_ticks;
    if (tuner.stable_ticks < kTunerStableTicks || tuner.concurrent >= kTunerMaxConcurrent ||
        tuner.speed_limited) {
      return {};
    }
    TunerTrial trial;
    trial.samples.reserve(kTunerSamples);
    trial.pre_speed = tuner.speed;
    // Taken before the increment below, since a revert returns to this value.
    trial.from = tuner.concurrent;
    trial.warmup_left = kTunerWarmupTicks;
    trial.samples_left = kTunerSamples;
    tuner.trial = std::move(trial);
    ++tuner.concurrent;
    tuner.stable_ticks = 0;
    log::info(
        kTarget, "tuner: trying higher concurrency",
        {log::field("concurrent", tuner.concurrent), log::field("pre_mb_s", mib(tuner.speed))});
    return {true, tuner.concurrent};
  }
  TunerTrial& trial = *tuner.trial;
  if (trial.warmup_left > 0) {
    --trial.warmup_left;
    return {};
  }
  trial.samples.push_back(tuner.speed);
  if (trial.samples_left > 0) --trial.samples_left;
  if (trial.samples_left > 0) return {};
  // end_trial resets the optional that the reference points into, so nothing may use the reference
  // after this call.
  return end_trial(tuner);
}

DiskKind detect_disk_kind(const platform::VolumeSource& volumes,
                          const std::filesystem::path& install_path) {
  // The same rule as the install page's disk query: the mount the nearest existing ancestor lies
  // on.
  auto existing = system::nearest_existing_ancestor(install_path.string());
  if (!existing) {
    log::debug(kTarget, "disk-type: no existing ancestor, Unknown",
               {log::field("install_path", install_path)});
    return DiskKind::Unknown;
  }
  const auto hosting = volumes.hosting(*existing);
  if (!hosting) {
    log::debug(kTarget, "disk-type: no listed disk hosts the path, Unknown",
               {log::field("existing", *existing)});
    return DiskKind::Unknown;
  }
  const platform::DiskKind kind = volumes.kind(*hosting);
  if (kind == platform::DiskKind::Ssd) return DiskKind::Ssd;
  if (kind == platform::DiskKind::Hdd) return DiskKind::Hdd;
  log::debug(kTarget, "disk-type: unknown media type, Unknown",
             {log::field("code", static_cast<int>(kind)), log::field("existing", *existing)});
  // In initial_tuner Unknown gets the same settings as Hdd, so a failed detection leads to the
  // lower values.
  return DiskKind::Unknown;
}

}  // namespace velkarune::download
