/*
 * Reads the JSON description of a release and picks out the entry for one platform. Parsing stops
 * at the first member that is missing or has the wrong type and returns a text naming it, so a
 * caller gets either a filled description or an error. The version, address and signature are
 * passed on as plain text; their contents are not examined here.
 */
#include "updater/release_description.h"
#include "updater/release_description_internal.h"

#include <cctype>

#include <fmt/format.h>

namespace velkarune::updater {
namespace {

// Reads exactly two digits, checking the bounds before touching them. With a max of 12, "12"
// passes and "13" fails, though value is set in both cases. The cast is needed because isdigit is
// undefined for negative char values.
bool two_digits(std::string_view text, std::size_t at, int max, int& value) {
  if (at + 2 > text.size() || !std::isdigit(static_cast<unsigned char>(text[at])) ||
      !std::isdigit(static_cast<unsigned char>(text[at + 1]))) {
    return false;
  }
  value = (text[at] - '0') * 10 + (text[at + 1] - '0');
  return value <= max;
}

}  // namespace

// Fixed at compile time by the target processor. The text has to equal a key under "platforms" for
// a build to be found.
std::string update_platform() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#elif defined(__i386__)
  return "linux-i686";
#elif defined(__arm__)
  return "linux-armv7";
#else
  return "linux-unknown";
#endif
}

bool is_rfc3339_date_time(std::string_view text) {
  // date-time = full-date "T" partial-time time-offset
  int year_hi = 0, year_lo = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // Date and time take 19 characters and the shortest offset, "Z", one more, hence 20. That test
  // comes first and makes the fixed positions below valid to read. Seconds go up to 60 to admit a
  // leap second.
  if (text.size() < 20 || !two_digits(text, 0, 99, year_hi) || !two_digits(text, 2, 99, year_lo) ||
      text[4] != '-' || !two_digits(text, 5, 12, month) || month == 0 || text[7] != '-' ||
      !two_digits(text, 8, 31, day) || day == 0 || (text[10] != 'T' && text[10] != 't') ||
      !two_digits(text, 11, 23, hour) || text[13] != ':' || !two_digits(text, 14, 59, minute) ||
      text[16] != ':' || !two_digits(text, 17, 60, second)) {
    return false;
  }
  std::size_t at = 19;
  if (at < text.size() && text[at] == '.') {
    std::size_t digits = at + 1;
    while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) ++digits;
    // A point must be followed by at least one digit.
    if (digits == at + 1) return false;
    at = digits;
  }
  // The offset has to end the text. In "2026-12-01T10:00:00.5+02:00" the fraction moves at from 19
  // to 21, and 21 + 6 is the full length of 27.
  if (at + 1 == text.size() && (text[at] == 'Z' || text[at] == 'z')) return true;
  int offset_hour = 0, offset_minute = 0;
  return at + 6 == text.size() && (text[at] == '+' || text[at] == '-') &&
         two_digits(text, at + 1, 23, offset_hour) && text[at + 3] == ':' &&
         two_digits(text, at + 4, 59, offset_minute);
}

Result<ReleaseDescription, std::string> parse_release_description(std::string_view body,
                                                                  std::string_view platform) {
  auto parsed = parse_ordered_json(body);
  if (!parsed) return Failure{"the release description is not valid JSON: " + parsed.error()};
  const OrderedJson& json = *parsed;
  if (!json.is_object())
    return Failure{std::string("the release description is not a JSON object")};
  ReleaseDescription release;
  auto version = json.find("version");
  if (version == json.end() || !version->is_string()) {
    return Failure{std::string("the release description has no \"version\" text")};
  }
  release.version = version->get<std::string>();
  // An explicit null counts as absent, while any other type than text refuses the whole
  // description.
  if (auto notes = json.find("notes"); notes != json.end() && !notes->is_null()) {
    if (!notes->is_string())
      return Failure{std::string("the release description's \"notes\" is not a text")};
    release.notes = notes->get<std::string>();
  }
  if (auto date = json.find("pub_date"); date != json.end() && !date->is_null()) {
    if (!date->is_string() || !is_rfc3339_date_time(date->get_ref<const std::string&>())) {
      return Failure{
          std::string("the release description's \"pub_date\" is not an RFC 3339 date-time")};
    }
    release.pub_date = date->get<std::string>();
  }
  auto platforms = json.find("platforms");
  if (platforms == json.end() || !platforms->is_object()) {
    return Failure{std::string("the release description has no \"platforms\" object")};
  }
  auto entry = platforms->find(std::string(platform));
  if (entry == platforms->end())
    return Failure{fmt::format("the release offers no build for {}", platform)};
  // An entry that is not an object yields end() for both members, so the single check below covers
  // that case too.
  auto url = entry->is_object() ? entry->find("url") : entry->end();
  auto signature = entry->is_object() ? entry->find("signature") : entry->end();
  if (url == entry->end() || !url->is_string() || signature == entry->end() ||
      !signature->is_string()) {
    return Failure{
        fmt::format("the release's {} entry lacks its \"url\" or \"signature\" text", platform)};
  }
  release.url = url->get<std::string>();
  release.signature = signature->get<std::string>();
  release.raw = json;
  return release;
}

}  // namespace velkarune::updater
