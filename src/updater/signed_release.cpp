/*
 * Decides whether an offered release is the one its signature was made for. The comment's
 * signature is verified first, then the version and platform named in it are compared with the
 * offer, and last the version with the running one. The downloaded file plays no part, so this can
 * run before any download.
 */
#include "updater/signed_release.h"

#include <fmt/format.h>

#include "updater/version_comparator.h"

namespace velkarune::updater {

std::optional<SignedRelease> parse_trusted_comment(std::string_view comment) {
  std::optional<std::string> version, platform;
  std::size_t start = 0;
  while (start < comment.size()) {
    std::size_t end = comment.find_first_of(" \t", start);
    if (end == std::string_view::npos) end = comment.size();
    std::string_view item = comment.substr(start, end - start);
    // Steps over one separator; two in a row give an empty item, which has no colon and is
    // skipped.
    start = end + 1;
    std::size_t colon = item.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view name = item.substr(0, colon);
    std::optional<std::string>* field = name == "version"    ? &version
                                        : name == "platform" ? &platform
                                                             : nullptr;
    if (!field) continue;
    // The split is at the first colon, so "version:a:b" has the value "a:b".
    if (*field) return std::nullopt;  // named twice: which one was signed is unclear
    *field = std::string(item.substr(colon + 1));
  }
  if (!version || !platform || version->empty() || platform->empty()) return std::nullopt;
  return SignedRelease{std::move(*version), std::move(*platform)};
}

Result<void, std::string> check_signed_release(const MinisignKey& key,
                                               const MinisignSignature& signature,
                                               std::string_view offered_version,
                                               std::string_view platform,
                                               std::string_view running_version) {
  // Has to come first: until this passes, the comment is just text that came with the offer.
  if (auto verified = verify_trusted_comment(key, signature); !verified) return verified;
  auto named = parse_trusted_comment(signature.trusted_comment);
  if (!named) {
    return Failure{
        fmt::format("the signature's trusted comment \"{}\" names no version and platform",
                    signature.trusted_comment)};
  }
  // Compared as text, so "2.0.0" and "v2.0.0" count as different.
  if (named->version != offered_version) {
    return Failure{fmt::format("the signature is for version {}, not for the offered {}",
                               named->version, offered_version)};
  }
  if (named->platform != platform) {
    return Failure{
        fmt::format("the signature is for platform {}, not for {}", named->platform, platform)};
  }
  auto signed_version = parse_semantic_version(named->version);
  auto running = parse_semantic_version(running_version);
  // A version that cannot be parsed, on either side, is refused like one that is not newer.
  if (!signed_version || !running || !is_newer_version(*signed_version, *running)) {
    return Failure{fmt::format("the signed version {} is not newer than the running {}",
                               named->version, running_version)};
  }
  return {};
}

}  // namespace velkarune::updater
