/*
 * Turns JSON into manifest entries in two stages and answers questions about the result. The first
 * stage checks an entry in object or array form and rewrites it as an object with four keys; the
 * second copies those objects into structs without checking again, so it must only see output of
 * the first. Separate helpers report repeated keys, add up sizes, pick out archives and judge
 * whether a path stays below the folder it is joined to. Failures travel as reason texts up to the
 * public functions.
 */
#include "download/manifest.h"
#include "download/manifest_internal.h"

#include <algorithm>
#include <iterator>
#include <limits>

#include <fmt/format.h>

#include "core/json_readers.h"

namespace velkarune::download {
namespace {

using json_readers::field_reason;
using json_readers::read_field;
using json_readers::read_text;
using json_readers::read_texts;
using json_readers::read_u64;
using json_readers::Reason;

Json manifest_entry_json(std::string path, std::string sha256, std::uint64_t size,
                         std::vector<std::string> chunks) {
  Json entry = Json::object();
  entry["chunkHashes"] = std::move(chunks);
  entry["path"] = std::move(path);
  entry["sha256"] = std::move(sha256);
  entry["size"] = size;
  return entry;
}

// The keys manifest_entry reads. A key added there belongs here too, or its repetition goes
// unreported by manifest_repeated_key.
constexpr std::string_view kManifestEntryKeys[] = {"path", "sha256", "size", "chunkHashes"};

// Fields are read in the order path, sha256, size, chunkHashes and the first failure returns, so
// an entry with several bad fields reports just the earliest. Unknown object keys are ignored.
Result<Json, Reason> manifest_entry(const Json& value) {
  constexpr std::string_view kRecord = "struct ManifestEntry";
  if (value.is_object()) {
    auto path = read_field(value, "path", read_text);
    if (!path) return Failure{std::move(path).error()};
    auto sha256 = read_field(value, "sha256", read_text);
    if (!sha256) return Failure{std::move(sha256).error()};
    auto size = read_field(value, "size", read_u64);
    if (!size) return Failure{std::move(size).error()};
    std::vector<std::string> chunks;
    // An absent key leaves the list empty, while a key that is present must pass read_texts.
    if (value.contains("chunkHashes")) {
      auto read = read_field(value, "chunkHashes", read_texts);
      if (!read) return Failure{std::move(read).error()};
      chunks = std::move(read).value();
    }
    return manifest_entry_json(std::move(path).value(), std::move(sha256).value(), *size,
                               std::move(chunks));
  }
  if (value.is_array()) {
    // Three elements mean that chunkHashes was left out. The bounds also guard value[0] to
    // value[2] below, which must exist before they are indexed.
    if (value.size() < 3 || value.size() > 4) {
      return Failure{Reason{
          fmt::format("invalid length {}, expected {} with 4 elements", value.size(), kRecord)}};
    }
    auto path = read_text(value[0]);
    if (!path) return Failure{field_reason("path", std::move(path).error())};
    auto sha256 = read_text(value[1]);
    if (!sha256) return Failure{field_reason("sha256", std::move(sha256).error())};
    auto size = read_u64(value[2]);
    if (!size) return Failure{field_reason("size", std::move(size).error())};
    std::vector<std::string> chunks;
    if (value.size() == 4) {
      auto read = read_texts(value[3]);
      if (!read) return Failure{field_reason("chunkHashes", std::move(read).error())};
      chunks = std::move(read).value();
    }
    return manifest_entry_json(std::move(path).value(), std::move(sha256).value(), *size,
                               std::move(chunks));
  }
  return Failure{json_readers::invalid_type(value, kRecord)};
}

// The entry as read_manifest_entry returns it: an object with every key present and checked.
ManifestEntry entry_of_checked(const Json& object) {
  ManifestEntry entry;
  // at() and get() throw on a missing key or a wrong type, which is why only checked objects may
  // come here.
  entry.path = object.at("path").get<std::string>();
  entry.sha256 = object.at("sha256").get<std::string>();
  entry.size = object.at("size").get<std::uint64_t>();
  entry.chunk_hashes = object.at("chunkHashes").get<std::vector<std::string>>();
  return entry;
}

}  // namespace

Result<Json, std::string> read_manifest_entry(const Json& value) {
  return json_readers::plain(manifest_entry(value));
}

Result<Json, std::string> read_manifest(const Json& value) {
  return json_readers::plain(json_readers::read_array_of(value, "ManifestEntry", manifest_entry));
}

std::optional<std::string> manifest_repeated_key(const RepeatedKeys& repeated,
                                                 const std::vector<std::string>& place) {
  // With place {"manifest"}, a repeat found in {"manifest", "12"} belongs to entry 12. One found
  // at {"manifest"} itself or deeper than an entry has another length and is passed over.
  for (const auto& found : repeated) {
    // An entry's own object: the manifest's place and the entry's index.
    if (found.object.size() != place.size() + 1 ||
        !std::equal(place.begin(), place.end(), found.object.begin())) {
      continue;
    }
    const std::string& index = found.object.back();
    // Only a decimal index names an array element; another text here is the key of an object.
    if (index.empty() || index.find_first_not_of("0123456789") != std::string::npos) continue;
    // A repeated key that manifest_entry would ignore is no error here either.
    if (std::find(std::begin(kManifestEntryKeys), std::end(kManifestEntryKeys), found.key) ==
        std::end(kManifestEntryKeys)) {
      continue;
    }
    return Reason{fmt::format("duplicate field `{}`", found.key)}
        .in(fmt::format("element {}", index))
        .text;
  }
  return std::nullopt;
}

Result<Manifest, std::string> manifest_from_json(const Json& value) {
  // The whole array is checked before the first entry is built, so a bad element yields its reason
  // and never a partial manifest.
  auto checked = read_manifest(value);
  if (!checked) return Failure{std::move(checked).error()};
  Manifest manifest;
  manifest.reserve(checked->size());
  for (const Json& object : *checked) manifest.push_back(entry_of_checked(object));
  return manifest;
}

namespace {

// The stored form: an object with all four keys ("chunkHashes", "path", "sha256", "size").
Json manifest_entry_to_json(const ManifestEntry& entry) {
  Json object = Json::object();
  // These names and types are the ones manifest_entry reads, so stored text can be read back. An
  // empty chunk list is written as an empty array.
  object["chunkHashes"] = entry.chunk_hashes;
  object["path"] = entry.path;
  object["sha256"] = entry.sha256;
  object["size"] = entry.size;
  return object;
}

}  // namespace

Json manifest_to_json(const Manifest& manifest) {
  Json array = Json::array();
  for (const auto& entry : manifest) array.push_back(manifest_entry_to_json(entry));
  return array;
}

std::uint64_t manifest_total_bytes(const Manifest& manifest) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t total = 0;
  // Comparing with the room left avoids an overflow in the test itself. Once total is at the
  // maximum the room is 0: a later nonzero size keeps it there and a size of 0 adds nothing.
  for (const auto& entry : manifest) total = entry.size > kMax - total ? kMax : total + entry.size;
  return total;
}

std::vector<std::string> manifest_zip_paths(const Manifest& manifest) {
  constexpr std::string_view kSuffix = ".zip";
  std::vector<std::string> out;
  for (const auto& entry : manifest) {
    const std::string_view path = entry.path;
    if (path.ends_with(kSuffix)) {
      out.push_back(entry.path);
    }
  }
  return out;
}

bool is_enclosed_manifest_path(std::string_view path) {
  // The empty test must come first, because front() on an empty view is undefined.
  if (path.empty() || path.find('\0') != std::string_view::npos) return false;
  if (path.front() == '/' || path.front() == '\\') return false;
  // A drive prefix ("C:"), which a Windows path join would treat as another volume.
  const char first = path.front();
  const bool letter = (first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z');
  if (letter && path.size() >= 2 && path[1] == ':') return false;
  std::size_t start = 0;
  // Whole components are compared, so "a/..b" passes while "a\..\b" fails at its second component.
  // With "a/" start reaches size(), the last component is empty and the loop ends at the break.
  while (start <= path.size()) {
    const std::size_t end = path.find_first_of("/\\", start);
    const std::string_view component =
        path.substr(start, end == std::string_view::npos ? end : end - start);
    if (component == "..") return false;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return true;
}

}  // namespace velkarune::download
