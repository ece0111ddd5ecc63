#pragma once
// A volume source whose answers a test sets: the volume hosting each path (or one volume hosting
// every path), the names, kinds and physical drives it reports; it remembers the paths it was
// asked about.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/volumes.h"

namespace velkarune::testing {

class ScriptedVolumes : public platform::VolumeSource {
 public:
  // The volume of a path named here; any other path is on `volume`, when set.
  std::map<std::filesystem::path, platform::Volume> hosted;
  std::optional<platform::Volume> volume;
  std::optional<platform::VolumeNames> volume_names;
  // By mount path; a volume not named here is of unknown kind.
  std::map<std::string, platform::DiskKind> kinds;
  Result<std::vector<platform::PhysicalDrive>, std::string> drives =
      std::vector<platform::PhysicalDrive>{};
  mutable std::vector<std::filesystem::path> asked;

  platform::VolumeListing list(std::chrono::milliseconds) const override { return {}; }
  std::optional<platform::Volume> hosting(const std::filesystem::path& path) const override {
    asked.push_back(path);
    const auto found = hosted.find(path);
    return found != hosted.end() ? std::optional(found->second) : volume;
  }
  std::optional<platform::VolumeNames> names(const platform::Volume&) const override {
    return volume_names;
  }
  platform::DiskKind kind(const platform::Volume& volume) const override {
    const auto found = kinds.find(volume.mount_point);
    return found != kinds.end() ? found->second : platform::DiskKind::Unknown;
  }
  Result<std::vector<platform::PhysicalDrive>, std::string> physical_drives() const override {
    return drives;
  }
};

}  // namespace velkarune::testing
