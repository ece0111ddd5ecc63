#pragma once
// The country lookup: once per run, in the background, one GET of the geolocation endpoint
// (geo_url + "/country_code"), which answers a two-letter code in plain text. The answer, or
// "UNKNOWN" after any failure, stays in a process-wide set-once cell; callers that arrive while the
// lookup runs wait for the same answer, and there is never a second request, also not after a
// failure. Its only use is the content-server order of downloads and the settings page's
// proxy-first option (cached_geo_is_ru).

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app.h"
#include "core/json.h"
#include "core/runtime.h"

namespace velkarune::ipc {
class Dispatcher;
}

namespace velkarune::system {

inline constexpr std::string_view kUnknownCountry = "UNKNOWN";

// A cell set at most once, with the callers waiting for it.
class CountryCell {
 public:
  CountryCell();
  ~CountryCell();
  CountryCell(const CountryCell&) = delete;
  CountryCell& operator=(const CountryCell&) = delete;

  // The value once set; never waits.
  std::optional<std::string> get() const;

  struct State;

 private:
  friend Task<std::string> detect_country(CountryCell& cell, Runtime& runtime,
                                          std::string endpoint);
  std::unique_ptr<State> state_;
};

// The cell of this process.
CountryCell& process_country_cell();

// The cell's value, running the lookup against endpoint when this is the first call (10-second
// limit, user agent "Velkarune/2.0"). Never fails: a failed lookup is logged and gives "UNKNOWN".
Task<std::string> detect_country(CountryCell& cell, Runtime& runtime, std::string endpoint);
// The same on the process's cell, against the configured geolocation address.
Task<std::string> detect_country(App& app);

// True exactly when the cell holds "RU" (upper case); false while the lookup runs and after a
// failure. Never waits; safe from any thread.
bool cached_geo_is_ru(const CountryCell& cell);
bool cached_geo_is_ru();

// The geolocation endpoint under a base address.
std::string country_endpoint(std::string_view geo_url);

// A bounded excerpt of outside bytes for a log line: printable ASCII kept, quotes, backslashes and
// everything else escaped (\n, \xNN).
std::string escaped_excerpt(std::string_view bytes);

// Body of get_geolocation_is_russian.
OrderedJson get_geolocation_is_russian();

// Registers get_geolocation_is_russian with the dispatcher.
void register_country_commands(ipc::Dispatcher& dispatcher);

}  // namespace velkarune::system
