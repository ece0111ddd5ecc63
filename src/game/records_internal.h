#pragma once
// The steps behind game/records.h, for game/records.cpp and its tests only;
// other modules use game/records.h.

#include <cstdint>
#include <optional>
#include <string>

#include "game/records.h"

namespace velkarune::game {

// A stored value read by the record rules (an object with the known keys, or an array in field
// order); none when it is malformed, also when the stored text named one of the record's (or its
// PTR's) keys twice: repeated, as the store reports it for the value.
std::optional<GameInstall> read_install(const Json& value, const RepeatedKeys& repeated = {});

// The stored form: every key, "ptr" null or the PTR object (keys sorted by the store's type).
Json install_store_json(const GameInstall& install);

// "0", "7", "4294967295".
std::string game_id_key(std::uint32_t game_id);

// Replaces the record and saves. Storage "open installs store: {}" / "save installs store: {}".
Result<void> put_install_record(StoreRegistry& stores, std::uint32_t game_id,
                                const GameInstall& install);

}  // namespace velkarune::game
