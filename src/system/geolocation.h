#pragma once
// The country lookup: once per run, in the background, one GET of the geolocation endpoint
// (geo_url + "/country_code"), which answers a two-letter code in plain text. The answer, or
// "UNKNOWN" after any failure, stays in a process-wide set-once cell; callers that arrive while the
// lookup runs wait for the same answer, and there is never a second request, also not after a
// failure. Its only use is the content-server order of downloads and the settings page's
// proxy-first option (cached_geo_is_ru).

#include <string>
#include <string_view>

#include "core/app.h"
#include "core/runtime.h"

namespace velkarune::ipc {
class Dispatcher;
}

namespace velkarune::system {

inline constexpr std::string_view kUnknownCountry = "UNKNOWN";

// The process's cell's value, running the lookup against the configured geolocation address when
// this is the first call (10-second limit, user agent "Velkarune/2.0"). Never fails: a failed
// lookup is logged and gives "UNKNOWN".
Task<std::string> detect_country(App& app);

// True exactly when the process's cell holds "RU" (upper case); false while the lookup runs and
// after a failure. Never waits; safe from any thread.
bool cached_geo_is_ru();

// Registers get_geolocation_is_russian with the dispatcher.
void register_country_commands(ipc::Dispatcher& dispatcher);

}  // namespace velkarune::system
