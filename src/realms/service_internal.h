#pragma once
// The steps behind realms/service.h, for realms/service.cpp and its tests only;
// other modules use realms/service.h.

#include "realms/service.h"

namespace velkarune::realms {

// A JSON integer from 0 to 2^64 - 1, or a whole string of an optional "+" and ASCII digits in that
// range; nothing for every other value (floating-point numbers and negative integers included).
std::optional<std::uint64_t> json_as_u64_lenient(const Json* value);

// The status of the next raw realm with a readable "ID"; the elements before it are skipped and
// remaining moves past it. Nothing when the array is used up.
std::optional<RealmStatus> next_realm_status(std::span<const Json>& remaining, std::uint64_t now);

// The statuses of a "GetAllRealmsInfo" result's "Realms" array, in its order.
std::vector<RealmStatus> realm_statuses(const Json& result, std::uint64_t now);

// The low 32 bits of a "GetTotalOnlinePlayerCount" result's "OnlinePlayers", or 0.
std::uint32_t total_online_players(const Json& result);

}  // namespace velkarune::realms
