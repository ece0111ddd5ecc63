#pragma once
// The updater's questions: does the release the endpoint offers differ from the running build, and
// is it newer? Only a newer signed release is installed (updater/signed_release.h), so a rollback
// is published as a new version.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velkarune::updater {

// A semantic version: major.minor.patch, an optional "-" pre-release and an optional "+" build
// metadata, each a dot-separated list of [0-9A-Za-z-] identifiers.
struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;  // without the "-"; empty when absent
  std::string build;        // without the "+"; empty when absent

  bool operator==(const SemanticVersion&) const = default;
};

// None unless the whole text is one semantic version (no leading "v", no spaces, no leading
// zeros in numbers).
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

// True (offer the update) when the two versions differ in any of their five parts, false when all
// are equal. A version that does not parse is not offered, and a WARN names both texts: a
// malformed release description must never replace a working build.
bool updater_version_comparator(std::string_view running_version, std::string_view offered_version);

// Semantic-version precedence: true when candidate comes after running (numbers compared as
// numbers, a pre-release before its release, build metadata ignored).
bool is_newer_version(const SemanticVersion& candidate, const SemanticVersion& running);

}  // namespace velkarune::updater
