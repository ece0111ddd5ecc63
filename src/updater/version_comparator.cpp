/*
 * Parses semantic versions strictly and compares them in two different ways.
 * updater_version_comparator asks only whether two texts name different versions, build metadata
 * included; is_newer_version applies precedence and ignores build metadata. Both depend on the
 * parser's strictness: because numeric identifiers with leading zeros never get through, the
 * comparison can rank them by length without converting them. The functions share no state.
 */
#include "updater/version_comparator.h"

#include <charconv>

#include "core/logging.h"

namespace velkarune::updater {

namespace {

constexpr std::string_view kTarget = "velkarune_launcher_lib::updater::version_comparator";

// Compares characters directly, so the locale has no say. Empty text is not a number.
bool is_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// A number part: digits only, no leading zero unless it is "0", within 64 bits.
std::optional<std::uint64_t> parse_number(std::string_view text) {
  if (!is_digits(text) || (text.size() > 1 && text.front() == '0')) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // 18446744073709551615 still fits, one more makes from_chars report an error and the version is
  // rejected rather than wrapped round.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Dot-separated, non-empty identifiers of [0-9A-Za-z-]; numeric pre-release identifiers carry no
// leading zero (build identifiers may).
bool is_identifier_list(std::string_view text, bool numeric_without_leading_zero) {
  if (text.empty()) return false;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = text.find('.', start);
    std::string_view id =
        text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Catches a leading, doubled or trailing dot: for "rc." the second round starts at the end of
    // the text and finds an empty identifier.
    if (id.empty()) return false;
    for (char c : id) {
      bool ok =
          (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
      if (!ok) return false;
    }
    // Refuses "01" but accepts "0" and "01a", which is not numeric.
    if (numeric_without_leading_zero && is_digits(id) && id.size() > 1 && id.front() == '0')
      return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

// Pre-release precedence: identifier by identifier, numeric ones as numbers and below alphanumeric
// ones, and a shorter list first when all its identifiers are equal.
int compare_pre_release(std::string_view a, std::string_view b) {
  // An empty list means a finished release, which ranks above its pre-releases: 1.0.0 against
  // 1.0.0-rc.1 gives 1.
  if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? 1 : -1);
  while (true) {
    std::size_t a_dot = a.find('.'), b_dot = b.find('.');
    std::string_view a_id = a.substr(0, a_dot), b_id = b.substr(0, b_dot);
    if (a_id != b_id) {
      bool a_numeric = is_digits(a_id), b_numeric = is_digits(b_id);
      if (a_numeric && b_numeric) {
        // Without leading zeros the longer number is the larger, so "9" comes before "10", which
        // plain text order would reverse. This also works for numbers beyond 64 bits.
        if (a_id.size() != b_id.size()) return a_id.size() < b_id.size() ? -1 : 1;
        return a_id < b_id ? -1 : 1;
      }
      if (a_numeric != b_numeric) return a_numeric ? -1 : 1;
      // Character order, in which capitals come before small letters: "Beta" ranks below "alpha".
      return a_id < b_id ? -1 : 1;
    }
    // All identifiers so far are equal. "rc" against "rc.1" ends here with -1, and two lists that
    // end together give 0.
    if (a_dot == std::string_view::npos || b_dot == std::string_view::npos)
      return a_dot == b_dot ? 0 : (a_dot == std::string_view::npos ? -1 : 1);
    a = a.substr(a_dot + 1);
    b = b.substr(b_dot + 1);
  }
}

}  // namespace

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
  SemanticVersion version;
  // The build part is cut off first because it may contain dashes: in 1.2.0+build-5 the dash
  // belongs to the build and starts no pre-release.
  std::size_t plus = text.find('+');
  if (plus != std::string_view::npos) {
    version.build = std::string(text.substr(plus + 1));
    if (!is_identifier_list(version.build, false)) return std::nullopt;
    text = text.substr(0, plus);
  }
  // Only the first dash separates, so 1.0.0-a-b has the pre-release "a-b".
  std::size_t dash = text.find('-');
  if (dash != std::string_view::npos) {
    version.pre_release = std::string(text.substr(dash + 1));
    if (!is_identifier_list(version.pre_release, true)) return std::nullopt;
    text = text.substr(0, dash);
  }
  std::uint64_t* parts[] = {&version.major, &version.minor, &version.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    std::size_t dot = text.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    auto number = parse_number(text.substr(0, dot));
    if (!number) return std::nullopt;
    *parts[i] = *number;
    text = i < 2 ? text.substr(dot + 1) : std::string_view();
  }
  return version;
}

bool updater_version_comparator(std::string_view running_version,
                                std::string_view offered_version) {
  auto running = parse_semantic_version(running_version);
  auto offered = parse_semantic_version(offered_version);
  if (!running || !offered) {
    log::warn(kTarget, "updater: version is not a semantic version, update not offered",
              {log::field("running", running_version), log::field("offered", offered_version)});
    return false;
  }
  // 1.2.0+a and 1.2.0+b count as different here although neither is newer, and so does an older
  // version. A true result therefore says nothing about direction.
  return !(*running == *offered);
}

// The first number that differs decides: 1.10.0 is newer than 1.9.5, because 10 exceeds 9 and the
// patch is not reached. Equal versions give false.
bool is_newer_version(const SemanticVersion& candidate, const SemanticVersion& running) {
  if (candidate.major != running.major) return candidate.major > running.major;
  if (candidate.minor != running.minor) return candidate.minor > running.minor;
  if (candidate.patch != running.patch) return candidate.patch > running.patch;
  return compare_pre_release(candidate.pre_release, running.pre_release) > 0;
}

}  // namespace velkarune::updater
