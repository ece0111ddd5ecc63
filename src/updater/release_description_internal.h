#pragma once
// The steps behind updater/release_description.h, for updater/release_description.cpp and its tests
// only; other modules use updater/release_description.h.

#include "updater/release_description.h"

namespace velkarune::updater {

// True for an RFC 3339 date-time ("2026-12-01T10:00:00Z", "2026-12-01T10:00:00.5+02:00").
bool is_rfc3339_date_time(std::string_view text);

}  // namespace velkarune::updater
