#pragma once
// The steps behind system/geolocation.h, for system/geolocation.cpp and its tests only;
// other modules use system/geolocation.h.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "system/geolocation.h"

namespace velkarune::system {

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

// True exactly when the cell holds "RU" (upper case), as cached_geo_is_ru() on the process's cell.
bool cached_geo_is_ru(const CountryCell& cell);

// The geolocation endpoint under a base address.
std::string country_endpoint(std::string_view geo_url);

}  // namespace velkarune::system
