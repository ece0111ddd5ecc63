#pragma once
// The steps behind settings/service.h, for settings/service.cpp and its tests only;
// other modules use settings/service.h.

#include <optional>
#include <string_view>

#include "core/app.h"
#include "core/json.h"
#include "settings/service.h"

namespace velkarune::settings {

// One key as stored; none when the store cannot be opened or the key is absent.
std::optional<Json> read_raw(App& app, std::string_view key);

}  // namespace velkarune::settings
