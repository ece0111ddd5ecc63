/*
 * Puts the disk look, the pre-scan and the link check of a start on the runtime's blocking pool as
 * three jobs and hands back shared handles to their results. Nothing here waits: whoever needs a
 * result asks its handle for it later, under a limit. Each job owns the path and manifest share it
 * reads, because it can outlive the call that began it.
 */
#include "download/start_preparation.h"

#include "download/link_guard.h"
#include "platform/volumes.h"

namespace velkarune::download {

std::shared_ptr<FolderScanJob> start_folder_scan(Runtime& runtime,
                                                 std::filesystem::path install_path,
                                                 std::shared_ptr<const Manifest> manifest) {
  // This job copies the path and shares the manifest, and the link job below takes both by move,
  // so the order of the two matters.
  auto scan = BlockingJob<PreScan>::start(
      runtime, [folder = install_path, manifest] { return pre_scan(folder, *manifest); });
  auto link = BlockingJob<std::optional<std::filesystem::path>>::start(
      runtime, [folder = std::move(install_path), manifest = std::move(manifest)] {
        return link_on_the_way(folder, *manifest);
      });
  return std::make_shared<FolderScanJob>(std::move(scan), std::move(link));
}

std::shared_ptr<BlockingJob<DiskKind>> start_disk_kind(Runtime& runtime,
                                                       std::filesystem::path install_path) {
  return BlockingJob<DiskKind>::start(runtime, [folder = std::move(install_path)] {
    const platform::LinuxVolumes volumes;
    return detect_disk_kind(volumes, folder);
  });
}

std::shared_ptr<StartPreparation> begin_start_preparation(Runtime& runtime,
                                                          const std::string& install_path,
                                                          const Manifest& manifest) {
  auto paths = std::make_shared<Manifest>();
  paths->reserve(manifest.size());
  for (const ManifestEntry& entry : manifest) paths->push_back(ManifestEntry{.path = entry.path});
  auto prepared = std::make_shared<StartPreparation>();
  prepared->disk = start_disk_kind(runtime, install_path);
  prepared->folder = start_folder_scan(runtime, install_path, std::move(paths));
  return prepared;
}

}  // namespace velkarune::download
