/*
 * Keeps one row per game in the pending-downloads store and converts rows between JSON and
 * PendingDownload. Reading accepts an object or an array in the order of kFields, looks for
 * repeated keys first and stops at the first bad field; writing gives the object form. Changes are
 * made and saved under one hold of the store's lock, while loading copies the rows under the lock
 * and parses them after it. A row that cannot be read is logged and passed over, so it does not
 * keep the others from loading.
 */
#include "download/store.h"
#include "download/store_internal.h"

#include <array>
#include <limits>
#include <map>
#include <string_view>

#include <fmt/format.h>

#include "core/json_readers.h"
#include "core/logging.h"
#include "download/manifest.h"

namespace velkarune::download {
namespace {

constexpr std::string_view kTarget = "velkarune_launcher_lib::download::store";
constexpr std::string_view kRecord = "struct PendingDownload";

// Field order of the row, which is also the order of its array form.
constexpr std::array<std::string_view, 10> kFields{
    "game_id",  "install_path",         "language", "executable",    "base_urls",
    "manifest", "last_completed_bytes", "variant",  "ptr_subfolder", "ptr_version"};
// The array form may end after the manifest.
constexpr std::size_t kRequiredFields = 6;
// In an array row this index, as text, is the manifest's place in the paths of repeated keys, so
// the assert below ties it to the field order.
constexpr std::size_t kManifestField = 5;
static_assert(kFields[kManifestField] == "manifest");

std::string field_reason(std::string_view field, std::string_view reason) {
  return fmt::format("field `{}`: {}", field, reason);
}

// Reads one field's JSON value into the row; the error names the field.
Result<void, std::string> read_into(PendingDownload& row, std::string_view field,
                                    const Json& value) {
  using json_readers::Reason;
  // Runs one reader on the value and passes its error on together with the field's name. The
  // result type follows from the reader, so the same lambda serves numbers, texts and lists.
  auto member = [&](auto read) -> Result<typename decltype(read(value))::value_type, Reason> {
    auto result = read(value);
    if (!result) return Failure{json_readers::field_reason(field, std::move(result).error())};
    return std::move(result).value();
  };
  // Null gives no text; any other value is read as text.
  auto optional_text = [&]() -> Result<std::optional<std::string>, Reason> {
    if (value.is_null()) return std::optional<std::string>();
    auto text = member(json_readers::read_text);
    if (!text) return Failure{std::move(text).error()};
    return std::optional<std::string>(std::move(*text));
  };

  if (field == "game_id") {
    auto read = member(json_readers::read_u32);
    if (!read) return Failure{std::move(read).error().text};
    row.game_id = *read;
  } else if (field == "install_path" || field == "language" || field == "executable") {
    auto read = member(json_readers::read_text);
    if (!read) return Failure{std::move(read).error().text};
    // The last branch of this choice stands for executable, so a name added to the condition above
    // needs a branch here as well.
    std::string& target = field == "install_path" ? row.install_path
                          : field == "language"   ? row.language
                                                  : row.executable;
    target = std::move(*read);
  } else if (field == "base_urls") {
    auto read = member(json_readers::read_texts);
    if (!read) return Failure{std::move(read).error().text};
    row.base_urls = std::move(*read);
  } else if (field == "manifest") {
    auto read = manifest_from_json(value);
    if (!read) return Failure{field_reason(field, read.error())};
    row.manifest = std::move(*read);
  } else if (field == "last_completed_bytes") {
    auto read = member(json_readers::read_u64);
    if (!read) return Failure{std::move(read).error().text};
    row.last_completed_bytes = *read;
  } else if (field == "variant") {
    // Only a missing key takes the default; null is a wrong type like any other.
    if (value.is_null()) {
      return Failure{
          field_reason(field, fmt::format("invalid type: {}, expected \"live\" or \"ptr\"",
                                          json_readers::describe_json(value)))};
    }
    auto read = member(json_readers::read_variant);
    if (!read) return Failure{std::move(read).error().text};
    // Dereferenced without a check, which relies on read_variant letting through only texts that
    // parse_variant knows.
    row.variant = *game::parse_variant(*read);
  } else if (field == "ptr_subfolder" || field == "ptr_version") {
    // Null is a value here, unlike for variant: it empties the optional, and
    // pending_download_to_json writes an empty one as null.
    auto read = optional_text();
    if (!read) return Failure{std::move(read).error().text};
    (field == "ptr_subfolder" ? row.ptr_subfolder : row.ptr_version) = std::move(*read);
  }
  // A name that matches no branch also ends here and counts as read, so a field added to kFields
  // needs its own branch above.
  return {};
}

// The id in plain decimal: game 42 is stored under "42". Put, remove and update build their key
// here so that they meet the same row.
std::string game_key(std::uint32_t game_id) { return std::to_string(game_id); }

EngineResult<std::shared_ptr<StoreFile>> open_store(StoreRegistry& stores) {
  auto store = stores.open(kPendingStoreFile);
  if (!store) return EngineError::storage(fmt::format("open pending-downloads: {}", store.error()));
  return std::move(*store);
}

// Takes the locked view, so that callers save inside the same with_lock call that made the change.
EngineResult<void> save_locked(StoreFile::Locked& file) {
  auto saved = file.save();
  if (!saved) return EngineError::storage(fmt::format("save pending-downloads: {}", saved.error()));
  return {};
}

// The reader's message for a key of the row, or of one of its manifest's entries, that the stored
// text named twice; none when none was.
std::optional<std::string> repeated_field(const Json& value, const RepeatedKeys& repeated) {
  if (repeated.empty()) return std::nullopt;
  if (value.is_object()) {
    for (std::string_view field : kFields) {
      // With several fields repeated, the first in the order of kFields is reported, not the first
      // in the text.
      if (names_twice(repeated, {}, field)) return fmt::format("duplicate field `{}`", field);
    }
  }
  // The path to a repeated key of an entry starts with "manifest" in an object row and with "5" in
  // an array row.
  const std::vector<std::string> manifest_place{
      value.is_object() ? std::string(kFields[kManifestField]) : std::to_string(kManifestField)};
  if (auto entry = manifest_repeated_key(repeated, manifest_place))
    return field_reason("manifest", *entry);
  return std::nullopt;
}

}  // namespace

Result<PendingDownload, std::string> pending_download_from_json(const Json& value,
                                                                const RepeatedKeys& repeated) {
  // Repeats are refused before any field is read, since the parsed object holds each key once and
  // no longer shows them.
  if (auto repeat = repeated_field(value, repeated)) return Failure{std::move(*repeat)};
  PendingDownload row;
  if (value.is_object()) {
    // Goes by kFields rather than by the object's keys: unknown keys are ignored, and the first
    // missing or bad field in that order decides the error.
    for (std::size_t i = 0; i < kFields.size(); ++i) {
      auto it = value.find(kFields[i]);
      if (it == value.end()) {
        // The first six fields, game_id to manifest, must be present; the four after them keep the
        // row's defaults when missing.
        if (i < kRequiredFields) return Failure{fmt::format("missing field `{}`", kFields[i])};
        continue;
      }
      auto read = read_into(row, kFields[i], *it);
      if (!read) return Failure{std::move(read).error()};
    }
    return row;
  }
  if (value.is_array()) {
    // Six to ten elements are accepted. An array of seven also sets last_completed_bytes and
    // leaves variant and the two ptr fields at their defaults.
    if (value.size() < kRequiredFields || value.size() > kFields.size()) {
      return Failure{fmt::format("invalid length {}, expected {} with {} elements", value.size(),
                                 kRecord, kFields.size())};
    }
    for (std::size_t i = 0; i < value.size(); ++i) {
      auto read = read_into(row, kFields[i], value[i]);
      if (!read) return Failure{std::move(read).error()};
    }
    return row;
  }
  return Failure{
      fmt::format("invalid type: {}, expected {}", json_readers::describe_json(value), kRecord)};
}

// The names written here must match those in kFields, by which the reader looks them up.
Json pending_download_to_json(const PendingDownload& row) {
  auto optional_text = [](const std::optional<std::string>& text) {
    return text ? Json(*text) : Json(nullptr);
  };
  Json object = Json::object();
  object["base_urls"] = row.base_urls;
  object["executable"] = row.executable;
  object["game_id"] = row.game_id;
  object["install_path"] = row.install_path;
  object["language"] = row.language;
  object["last_completed_bytes"] = row.last_completed_bytes;
  object["manifest"] = manifest_to_json(row.manifest);
  object["ptr_subfolder"] = optional_text(row.ptr_subfolder);
  object["ptr_version"] = optional_text(row.ptr_version);
  object["variant"] = std::string(game::variant_text(row.variant));
  return object;
}

EngineResult<std::vector<PendingDownload>> load_pending_downloads(StoreRegistry& stores) {
  auto store = open_store(stores);
  if (!store) return std::move(store).error();
  Json rows;
  std::map<std::string, RepeatedKeys> repeated;
  (*store)->with_lock([&](StoreFile::Locked& file) {
    // Copied so that the parsing below can run without the lock. Repeated keys are asked of the
    // locked file, so they are gathered here too, and only for rows that have some.
    rows = file.object();
    for (const auto& [key, value] : rows.items()) {
      if (auto found = file.repeated_keys(key); !found.empty())
        repeated.emplace(key, std::move(found));
    }
  });
  std::vector<PendingDownload> out;
  for (const auto& [key, value] : rows.items()) {
    auto found = repeated.find(key);
    auto row =
        pending_download_from_json(value, found == repeated.end() ? RepeatedKeys{} : found->second);
    if (!row) {
      // The bad row stays in the file, as loading saves nothing.
      log::warn(kTarget, fmt::format("skipping malformed pending-download row: {}", row.error()));
      continue;
    }
    out.push_back(std::move(*row));
  }
  return out;
}

// Takes the list by value so that the match can be moved out with its manifest. It compares the id
// inside the row, not the key it was stored under, and the first match wins.
std::optional<PendingDownload> take_pending_for_game(std::vector<PendingDownload> rows,
                                                     std::uint32_t game_id) {
  for (auto& row : rows) {
    if (row.game_id == game_id) return std::move(row);
  }
  return std::nullopt;
}

EngineResult<void> put_pending_download(StoreRegistry& stores, const PendingDownload& row) {
  auto store = open_store(stores);
  if (!store) return std::move(store).error();
  // Converted before the lock is taken, so the file is not held while a large manifest is turned
  // into JSON.
  Json value = pending_download_to_json(row);
  return (*store)->with_lock([&](StoreFile::Locked& file) {
    file.set(game_key(row.game_id), std::move(value));
    return save_locked(file);
  });
}

EngineResult<void> remove_pending_download(StoreRegistry& stores, std::uint32_t game_id) {
  auto store = open_store(stores);
  if (!store) return std::move(store).error();
  return (*store)->with_lock([&](StoreFile::Locked& file) {
    // The save runs whether or not the game had a row, and a failed save is the caller's error.
    file.remove(game_key(game_id));
    return save_locked(file);
  });
}

EngineResult<void> update_completed(StoreRegistry& stores, std::uint32_t game_id,
                                    std::uint64_t completed_bytes) {
  auto store = open_store(stores);
  if (!store) return std::move(store).error();
  // One lock over read and write, so a row removed by a cancel in between is not brought back.
  return (*store)->with_lock([&](StoreFile::Locked& file) -> EngineResult<void> {
    // A reference, not a copy: the edits below change the store's own rows, which save_locked then
    // writes.
    Json& rows = file.object();
    auto stored = rows.find(game_key(game_id));
    // A game without a row is a success, and nothing is saved.
    if (stored == rows.end()) return {};
    // For an object row this parse is only a check, and its values are not used further. A row
    // that fails it stays as stored, and the caller still gets success.
    auto row = pending_download_from_json(*stored, file.repeated_keys(game_key(game_id)));
    if (!row) {
      log::warn(kTarget, fmt::format("update_completed: malformed pending row for game {}: {}",
                                     game_id, row.error()));
      return {};
    }
    // The count changes in place: the row holds the whole manifest, which a rewrite would copy
    // twice every few seconds of a download. The array form is rewritten as an object.
    if (stored->is_object()) {
      (*stored)["last_completed_bytes"] = completed_bytes;
    } else {
      // The count goes into the parsed row before the conversion. A six-element array comes back
      // as an object with all ten fields, the missing ones at their defaults.
      row->last_completed_bytes = completed_bytes;
      *stored = pending_download_to_json(*row);
    }
    return save_locked(file);
  });
}

// Returns nothing, so a storage failure shows only in the log. A missing row leaves no message,
// because update_completed counts it as success.
void keep_completed_for_resume(StoreRegistry& stores, std::uint32_t game_id,
                               std::uint64_t completed_bytes) {
  if (auto kept = update_completed(stores, game_id, completed_bytes); !kept) {
    log::warn(kTarget,
              fmt::format("could not keep the completed bytes for a resume: {}",
                          display_text(kept.error())),
              {log::field("game_id", game_id)});
  }
}

}  // namespace velkarune::download
