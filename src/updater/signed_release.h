#pragma once
// What a release's signature names: the release signing writes the version and the platform into
// minisign's trusted comment ("version:2.0.2 platform:linux-x86_64"; other fields are ignored).
// The comment is covered by the global signature, so an offer is bound to what the key signed:
// an older signed build published under a newer version, or another platform's build, is refused.

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "updater/minisign.h"

namespace velkarune::updater {

struct SignedRelease {
  std::string version;
  std::string platform;
};

// The fields of a trusted comment: space- or tab-separated "name:value" items, each of "version"
// and "platform" present exactly once. None otherwise.
std::optional<SignedRelease> parse_trusted_comment(std::string_view comment);

// The trusted comment's signature verifies with the key, and the comment names exactly the offered
// version and this platform, a version newer than the running one. The error says which part fails.
Result<void, std::string> check_signed_release(const MinisignKey& key,
                                               const MinisignSignature& signature,
                                               std::string_view offered_version,
                                               std::string_view platform,
                                               std::string_view running_version);

}  // namespace velkarune::updater
