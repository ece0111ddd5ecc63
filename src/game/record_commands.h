#pragma once
// The bodies of the game record commands, as plain functions over the stores and the
// "installs:changed" notice, so they are tested without a dispatcher or a window. Each answers its
// value or its AppError; an absent or unreadable record is not an error.
//
// Folder removals stay strictly inside the folder they are meant for: the install folder is never
// a file-system root or the home folder, a PTR folder is a plain relative subfolder of the install
// folder (never empty, absolute or climbing out with ".."), and symbolic links inside are removed,
// never followed.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "core/store.h"
#include "game/records.h"
#include "platform/folder_removal.h"

namespace velkarune::game {

struct Library {
  StoreRegistry& stores;
  // Sends "installs:changed" to every page; a failure to send is ignored.
  std::function<void()> installs_changed;
  // Deletes a folder tree; the error is the system's text (tests script failures here).
  std::function<Result<void, std::string>(const std::filesystem::path&)> remove_folder =
      platform::remove_folder_tree;
  // Whether a started copy of the game still runs (the tracker's count, not its running set, which
  // loses the game when the first of two copies ends); none: nothing runs.
  std::function<bool(std::uint32_t)> is_running;
};

// The refusal of a change to the files of a running game. Linux lets a running game's files be
// deleted without a word, so the launcher refuses first, with the system's wording of a busy
// resource (" (os error 16)"), the form in which the pages recognise "the game is running".
AppError running_game_refusal(const std::filesystem::path& target);

// The folders of the given games (each install folder and its PTR folder): those with a copy still
// running, for the refusal.
std::vector<std::filesystem::path> running_game_folders(StoreRegistry& stores,
                                                        const std::vector<std::uint32_t>& running);

// What a command does with the PTR folder: removes it (a link there is removed, not followed), or
// acts inside it (writes its files, starts its executable: a link there is followed).
enum class PtrFolderUse { Remove, ActInside };

// The PTR folder (the install folder joined with the PTR subfolder, the existing spelling of each
// part found without regard to case), when the PTR subfolder is a plain relative folder
// (is_plain_subfolder) that stays inside the install folder once the links on the way (for
// ActInside the folder's own too) are resolved; otherwise InvalidInput "the PTR subfolder \"{}\"
// is not a folder inside the install folder". Every command that acts on the PTR folder of a
// record goes through it.
Result<std::filesystem::path> checked_ptr_folder(const GameInstall& install, PtrFolderUse use);

std::optional<GameInstall> get_install(Library& library, std::uint32_t game_id);
Result<std::vector<InstallListEntry>> list_installs(Library& library);
Result<GameInstall> save_install(Library& library, std::uint32_t game_id, std::string install_path,
                                 std::string executable, std::string language);
// With remove_files, a running game is refused (running_game_refusal) before anything changes.
Result<void> uninstall_game(Library& library, std::uint32_t game_id, bool remove_files);
Result<void> uninstall_game_ptr(Library& library, std::uint32_t game_id, bool remove_files);

// The simple setters: change one field of the record (or of its PTR; a record without PTR is
// written back unchanged). No record: nothing written, the notice still sent.
Result<void> set_game_field(Library& library, std::uint32_t game_id,
                            const std::function<void(GameInstall&)>& change);
Result<void> set_game_ptr_field(Library& library, std::uint32_t game_id,
                                const std::function<void(GamePtrInstall&)>& change);

// Config.wtf of the install (or PTR) folder first, then the record's language.
Result<void> set_game_language(Library& library, std::uint32_t game_id,
                               const std::string& language);
Result<void> set_game_ptr_language(Library& library, std::uint32_t game_id,
                                   const std::string& language);

}  // namespace velkarune::game
