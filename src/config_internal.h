#pragma once
// The steps behind config.h, for config.cpp and its tests only; other modules use config.h.

#include <span>
#include <string_view>

#include "config.h"

namespace velkarune {

struct ConfigOption {
  std::string_view name;  // the field of Config
  // Its environment override (an empty value is no override); null for a build value in a release
  // build, which reads no override of those.
  const char* variable;
  // As text; empty for a value derived from another (api_host, updater_endpoint).
  std::string_view built_in;
  // Sets the option from a text; false (the option unchanged) when the text is no valid value.
  bool (*parse)(Config& config, std::string_view text);
};

std::span<const ConfigOption> config_options();

}  // namespace velkarune
