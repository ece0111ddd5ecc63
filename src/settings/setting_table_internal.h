#pragma once
// The steps behind settings/setting_table.h, for settings/setting_table.cpp and its tests only;
// other modules use settings/setting_table.h.

#include <string_view>

#include "settings/setting_table.h"

namespace velkarune::settings {

// The kind as the harness prints it in the table.

std::string_view kind_name(SettingKind kind);

}  // namespace velkarune::settings
