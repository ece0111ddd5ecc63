#pragma once
// The installed-game records of "installs.json": one GameInstall per game id (decimal key), with
// the PTR edition as a sub-record. Readers never fail: an unreadable store, an absent key and a
// damaged value all read as "no record". Every change of a record is one step under the store's
// lock (read, change, write, save), so two writers of the same game — a setting changed on the
// main thread while a launch stores its last-played time or an install finishes — never lose
// each other's change.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "core/store.h"

namespace velkarune::game {

inline constexpr const char* kInstallsStore = "installs.json";

struct GamePtrInstall {
  std::string executable;
  std::string subfolder;
  std::string version;
  std::uint64_t last_played = 0;
  std::string language;
  bool disable_autologin = false;
  std::string extra_args;

  bool operator==(const GamePtrInstall&) const = default;
};

struct GameInstall {
  std::string install_path;
  std::string executable;
  std::string language;
  std::uint64_t last_played = 0;
  std::uint32_t data_version = 1;
  bool disable_autologin = false;
  std::string extra_args;
  std::optional<GamePtrInstall> ptr;

  bool operator==(const GameInstall&) const = default;
};

// The pages' form: the same keys in field order, "ptr" always present.
OrderedJson install_page_json(const GameInstall& install);

// An optional "+" and one or more ASCII digits, at most 4294967295; none for anything else.
std::optional<std::uint32_t> parse_game_id_key(std::string_view key);

// The readable record of the game, or none.
std::optional<GameInstall> get_install_record(StoreRegistry& stores, std::uint32_t game_id);

// One read-modify-write under the store's lock: change receives the readable record (none when
// absent or malformed) and answers the record to store, or none to leave the store untouched.
// Answers what was stored, or none when nothing was. Storage "open installs store: {}" / "save
// installs store: {}".
using RecordChange = std::function<std::optional<GameInstall>(std::optional<GameInstall> current)>;
Result<std::optional<GameInstall>> change_install_record(StoreRegistry& stores,
                                                         std::uint32_t game_id,
                                                         const RecordChange& change);

// Changes an existing record; none (nothing written) when the game has no readable record.
Result<std::optional<GameInstall>> update_install_record(
    StoreRegistry& stores, std::uint32_t game_id, const std::function<void(GameInstall&)>& change);

// Deletes the game's key (the PTR goes with it) and saves.
Result<void> delete_install_record(StoreRegistry& stores, std::uint32_t game_id);

struct InstallListEntry {
  std::uint32_t game_id = 0;
  GameInstall install;
};
// Every readable record under a game-id key, in the store's order.
Result<std::vector<InstallListEntry>> list_install_records(StoreRegistry& stores);

}  // namespace velkarune::game
