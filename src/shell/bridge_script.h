#pragma once
// The script that every top-level document of the app scheme gets before its own scripts run: it
// defines window.__VELKARUNE_BRIDGE__, the page-side transport that web/src/lib/bridge/core.ts
// builds on. The per-load key and the window's label are written into it, and the key stays
// inside its closure.

#include <string>
#include <string_view>

namespace velkarune::shell {

std::string bridge_page_script(std::string_view key, std::string_view label);

}  // namespace velkarune::shell
