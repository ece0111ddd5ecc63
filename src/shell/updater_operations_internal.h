#pragma once
// The steps behind shell/updater_operations.h, for shell/updater_operations.cpp and its tests only;
// other modules use shell/updater_operations.h.

#include "core/json.h"
#include "shell/updater_operations.h"
#include "updater/updater.h"

namespace velkarune::shell {

// What the page receives for an offer: {rid, currentVersion, version, date, body, rawJson}.
OrderedJson update_metadata(const updater::OfferedUpdate& update);

}  // namespace velkarune::shell
