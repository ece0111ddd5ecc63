#pragma once
// The log filter: which levels of which targets are written.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/log_record.h"

namespace velkarune::log {

// A filter in the start-up syntax: comma-separated directives, each a level ("info") or
// target=level ("velkarune_launcher_lib=debug"); levels are error, warn, info, debug, trace and
// off, in any case. The directive with the longest target that is a prefix of the event's target
// at a "::" boundary wins; a bare level is the directive for every target; a target that no
// directive matches is off.
class Filter {
 public:
  // None when the text is not a filter (an unknown level, an empty or malformed directive, or no
  // directive at all).
  static std::optional<Filter> parse(std::string_view text);
  static Filter default_filter();  // "info,velkarune_launcher_lib=debug"
  // The override's value when it is set and parses, else the default filter.
  static Filter from_override(const std::optional<std::string>& value);
  bool allows(Level level, std::string_view target) const;

 private:
  struct Directive {
    std::string target;  // empty: every target
    int max_level;       // 0 = off, else the highest Level that passes
  };
  std::vector<Directive> directives_;
};

}  // namespace velkarune::log
