/*
 * Carries out the game record commands: each one reads the game's install record, does its file
 * work where it has any, then writes the record and sends the notice. File work comes before the
 * record write, so a folder or language file that could not be changed leaves the record as it
 * was. All record access goes through the functions of game/records.h, which lock the store per
 * call, and the final write works on the record as it stands then, not on the copy read earlier.
 * Before a command deletes or writes in a PTR folder, the path has to pass checked_ptr_folder.
 */
#include "game/record_commands.h"

#include <cerrno>

#include <fmt/format.h>

#include "core/input_rules.h"
#include "core/os_error.h"
#include "core/paths.h"
#include "game/service.h"
#include "platform/case_insensitive_path.h"

namespace velkarune::game {

namespace {

namespace fs = std::filesystem;

// A stored path holding a NUL names no folder: the system would cut it short and act on the folder
// above, so nothing is removed for it.
bool is_existing_folder(const fs::path& folder) {
  // The error_code form makes a failed lookup answer false instead of throwing. A link to a folder
  // counts as a folder here, a dangling link does not.
  std::error_code ec;
  return !holds_nul(folder.native()) && fs::is_directory(folder, ec);
}

// A folder that is already gone counts as removed, so an uninstall can still drop the record when
// the files were deleted by hand.
Result<void> remove_existing_folder(Library& library, const fs::path& folder) {
  if (!is_existing_folder(folder)) return {};
  if (auto removed = library.remove_folder(folder); !removed.ok()) {
    return AppError::internal(
        fmt::format("remove {}: {}", excerpt(folder.string()), removed.error()));
  }
  return {};
}

// Sends the notice only after a successful write. A written value of none, meaning there was no
// record to change, is a success too and also sends it.
Result<void> done(Library& library, const Result<std::optional<GameInstall>>& written) {
  if (!written.ok()) return written.error();
  library.installs_changed();
  return {};
}

// An empty std::function throws when called, so the first test is what lets a Library without
// is_running work.
bool counts_as_running(const Library& library, std::uint32_t game_id) {
  return library.is_running && library.is_running(game_id);
}

// The PTR folder: the install folder joined with the PTR subfolder, the existing spelling of each
// part found without regard to case.
fs::path ptr_folder_path(const GameInstall& install) {
  return platform::resolve_ignoring_case(install.install_path,
                                         install.ptr ? install.ptr->subfolder : "");
}

}  // namespace

AppError running_game_refusal(const fs::path& target) {
  return AppError::internal(fmt::format("remove {}: the game is running: {}",
                                        excerpt(target.string()), os_error_text(EBUSY)));
}

// A game without a readable record adds nothing, and one with a PTR adds two paths: two running
// games, one of them with a PTR, give three folders.
std::vector<fs::path> running_game_folders(StoreRegistry& stores,
                                           const std::vector<std::uint32_t>& running) {
  std::vector<fs::path> folders;
  for (const std::uint32_t game_id : running) {
    auto install = get_install_record(stores, game_id);
    if (!install) continue;
    folders.emplace_back(install->install_path);
    if (install->ptr) folders.push_back(ptr_folder_path(*install));
  }
  return folders;
}

Result<fs::path> checked_ptr_folder(const GameInstall& install, PtrFolderUse use) {
  const std::string subfolder = install.ptr ? install.ptr->subfolder : "";
  fs::path folder = ptr_folder_path(install);
  // The NUL test runs first, so the later tests see the whole text. A record without PTR has an
  // empty subfolder here and is refused as not plain.
  bool inside = !holds_nul(subfolder) && is_plain_subfolder(subfolder) &&
                platform::is_strictly_inside(folder, install.install_path);
  if (inside && use == PtrFolderUse::ActInside) {
    // Files are written and started through the folder: a link out of the install folder leads
    // them elsewhere.
    std::error_code ec;
    // weakly_canonical follows the links of the part that exists and keeps the rest as written, so
    // the folder need not exist yet. With the install at /games/a, a link /games/a/ptr to /data/x
    // resolves to /data/x and is refused. An error while resolving counts as outside.
    const fs::path target = fs::weakly_canonical(folder, ec);
    inside = !ec && platform::is_strictly_inside(target, install.install_path);
  }
  if (!inside) {
    return AppError::invalid_input(fmt::format(
        "the PTR subfolder \"{}\" is not a folder inside the install folder", excerpt(subfolder)));
  }
  // The unresolved path is returned, so a removal acts on the link itself and not on its target.
  return folder;
}

std::optional<GameInstall> get_install(Library& library, std::uint32_t game_id) {
  return get_install_record(library.stores, game_id);
}

Result<std::vector<InstallListEntry>> list_installs(Library& library) {
  return list_install_records(library.stores);
}

Result<GameInstall> save_install(Library& library, std::uint32_t game_id, std::string install_path,
                                 std::string executable, std::string language) {
  auto written =
      change_install_record(library.stores, game_id, [&](std::optional<GameInstall> current) {
        // Starting from the stored record keeps the fields this command does not set, such as the
        // PTR and last_played. A new game starts from the defaults.
        GameInstall install = current.value_or(GameInstall{});
        install.install_path = install_path;
        install.executable = executable;
        install.language = language;
        return std::optional(std::move(install));
      });
  if (!written.ok()) return std::move(written).error();
  library.installs_changed();
  // The first star opens the Result, the second the optional. The change above always returns a
  // record, so the optional is filled.
  return std::move(**written);
}

Result<void> uninstall_game(Library& library, std::uint32_t game_id, bool remove_files) {
  auto install = get_install_record(library.stores, game_id);
  if (!install) {
    library.installs_changed();
    return {};
  }
  if (remove_files) {
    const fs::path folder = install->install_path;
    if (counts_as_running(library, game_id)) return running_game_refusal(folder);
    // Only an existing folder is asked about: for a missing one there is nothing to delete, and
    // the record can still go.
    if (is_existing_folder(folder) && platform::is_root_or_home_folder(folder)) {
      return AppError::internal(
          fmt::format("remove {}: refusing to delete a file-system root or the home folder",
                      excerpt(folder.string())));
    }
    if (auto removed = remove_existing_folder(library, folder); !removed.ok()) return removed;
  }
  if (auto deleted = delete_install_record(library.stores, game_id); !deleted.ok()) return deleted;
  library.installs_changed();
  return {};
}

// Without a PTR in the record this ends as a success without a notice. The main game's record
// stays, only its PTR part is cleared.
Result<void> uninstall_game_ptr(Library& library, std::uint32_t game_id, bool remove_files) {
  auto install = get_install_record(library.stores, game_id);
  if (!install || !install->ptr) return {};
  if (remove_files) {
    const auto folder = ptr_folder_path(*install);
    if (counts_as_running(library, game_id)) return running_game_refusal(folder);
    // Removing a link removes only the link, so the folder itself may be one.
    auto inside = checked_ptr_folder(*install, PtrFolderUse::Remove);
    if (!inside.ok())
      return AppError::internal(
          fmt::format("remove {}: {}", excerpt(folder.string()), inside.error().text()));
    if (auto removed = remove_existing_folder(library, *inside); !removed.ok()) return removed;
  }
  return done(library, update_install_record(library.stores, game_id,
                                             [](GameInstall& current) { current.ptr.reset(); }));
}

Result<void> set_game_field(Library& library, std::uint32_t game_id,
                            const std::function<void(GameInstall&)>& change) {
  return done(library, update_install_record(library.stores, game_id, change));
}

Result<void> set_game_ptr_field(Library& library, std::uint32_t game_id,
                                const std::function<void(GamePtrInstall&)>& change) {
  return done(library, update_install_record(library.stores, game_id, [&](GameInstall& current) {
                // The PTR is tested inside the change, where the record has just been read under
                // the store's lock.
                if (current.ptr) change(*current.ptr);
              }));
}

Result<void> set_game_language(Library& library, std::uint32_t game_id,
                               const std::string& language) {
  auto install = get_install_record(library.stores, game_id);
  if (!install) return {};
  // If the file cannot be written, the record keeps its old language, which then still matches the
  // file.
  if (auto wrote = write_language_to_wtf(install->install_path, language); !wrote.ok())
    return wrote;
  return done(library, update_install_record(library.stores, game_id, [&](GameInstall& current) {
                current.language = language;
              }));
}

Result<void> set_game_ptr_language(Library& library, std::uint32_t game_id,
                                   const std::string& language) {
  auto install = get_install_record(library.stores, game_id);
  if (!install || !install->ptr) return {};
  // A subfolder that leaves the install folder (a record written before the install checked it)
  // would put the language lines into another folder's Config.wtf.
  auto folder = checked_ptr_folder(*install, PtrFolderUse::ActInside);
  if (!folder.ok()) return std::move(folder).error();
  if (auto wrote = write_language_to_wtf(*folder, language); !wrote.ok()) return wrote;
  return done(library, update_install_record(library.stores, game_id, [&](GameInstall& current) {
                if (current.ptr) current.ptr->language = language;
              }));
}

}  // namespace velkarune::game
