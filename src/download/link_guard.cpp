/*
 * Walks each manifest path component by component below the install folder and stops at the first
 * symbolic link. What a path was found to be is remembered by its full text, so files sharing a
 * folder cost one lstat for it. The finding then goes to the second function, which turns it into
 * a logged refusal or success.
 */
#include "download/link_guard.h"

#include <sys/stat.h>

#include <string>
#include <unordered_map>

#include "core/logging.h"
#include "platform/beneath.h"
#include "platform/case_insensitive_path.h"

namespace velkarune::download {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "velkarune_launcher_lib::download::link_guard";

enum class Seen { Folder, Missing, Link };

}  // namespace

std::optional<fs::path> link_on_the_way(const fs::path& install_path, const Manifest& manifest) {
  platform::CaseInsensitiveResolver names;
  std::unordered_map<std::string, Seen> seen;  // by path below the install folder
  for (const ManifestEntry& entry : manifest) {
    const fs::path resolved = names.resolve(install_path, entry.path);
    const auto relative = platform::relative_inside(install_path, resolved);
    if (!relative) continue;  // no enclosed manifest path leaves the folder; the manifest checks
    fs::path step = install_path;
    for (const fs::path& part : *relative) {
      step /= part;
      // Only a path not seen before is looked up. The provisional Folder value stays for whatever
      // exists and is no link, plain files included.
      auto [it, fresh] = seen.try_emplace(step.native(), Seen::Folder);
      if (fresh) {
        struct stat st {};
        // lstat reports the name itself; stat would follow the link and describe its target, so
        // S_ISLNK would never hold.
        if (::lstat(step.c_str(), &st) != 0)
          it->second = Seen::Missing;
        else if (S_ISLNK(st.st_mode))
          it->second = Seen::Link;
      }
      if (it->second == Seen::Link) return step;
      if (it->second == Seen::Missing) break;  // nothing below a missing name exists yet
    }
  }
  return std::nullopt;
}

EngineResult<void> refuse_link(const fs::path& install_path, const std::optional<fs::path>& link) {
  if (!link) return {};
  log::warn(kTarget, "install refused: a link is on the way to a game file",
            {log::field("install_path", install_path), log::field("link", *link)});
  return EngineError::of(
      DownloadError::with_raw(DownloadErrorCode::LinkInInstallFolder, link->string()));
}

}  // namespace velkarune::download
