#pragma once
// The steps behind changelog/service.h, for changelog/service.cpp and its tests only;
// other modules use changelog/service.h.

#include "changelog/service.h"

namespace velkarune::changelog {

// A raw release with a string "version"; nothing for any other element.
std::optional<ChangelogRelease> parse_changelog_release(const Json& raw);

// The releases of a result's "versions" array; empty when there is none.
std::vector<ChangelogRelease> parse_changelog(const Json& result);

}  // namespace velkarune::changelog
