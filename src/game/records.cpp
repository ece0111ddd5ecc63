/*
 * Translates install records between their stored JSON and GameInstall, and reads and writes them
 * in the installs store. On reading, field_values checks a record against a field table and
 * returns its values in table order, which read_install and read_ptr then pick by position. On
 * writing, one template builds the JSON for both the store and the pages. Writes other than
 * deletion go through change_install_record, which reads, changes and saves under one lock. A
 * malformed record is treated as absent as a whole, never read in part.
 */
#include "game/records.h"
#include "game/records_internal.h"

#include <charconv>
#include <limits>

#include <fmt/format.h>

namespace velkarune::game {

namespace {

// One field of a record table: its key, whether it is required, and how a present value is read.
enum class Kind { Text, U64, U32, Boolean, Ptr };

// An absent required field makes the record malformed, while an absent optional one gets its
// default in read_install or read_ptr.
struct FieldSpec {
  const char* key;
  Kind kind;
  bool required;
};

// The tables in field order, which is also the order of the array form.
constexpr FieldSpec kInstallFields[] = {
    {"install_path", Kind::Text, true}, {"executable", Kind::Text, false},
    {"language", Kind::Text, true},     {"last_played", Kind::U64, false},
    {"data_version", Kind::U32, false}, {"disable_autologin", Kind::Boolean, false},
    {"extra_args", Kind::Text, false},  {"ptr", Kind::Ptr, false},
};
// read_ptr takes the values by position, 0 to 6, and stored arrays are read by the same index, so
// inserting or moving a row changes the meaning of both. The required fields must stay among the
// first three, the shortest array that field_values accepts.
constexpr FieldSpec kPtrFields[] = {
    {"executable", Kind::Text, true},  {"subfolder", Kind::Text, true},
    {"version", Kind::Text, true},     {"last_played", Kind::U64, false},
    {"language", Kind::Text, false},   {"disable_autologin", Kind::Boolean, false},
    {"extra_args", Kind::Text, false},
};

using Place = std::vector<std::string>;

// Declared early because field_values and read_ptr call each other. The recursion ends after one
// level, since kPtrFields has no field of kind Ptr.
std::optional<GamePtrInstall> read_ptr(const Json& value, const RepeatedKeys& repeated,
                                       const Place& place);

// A JSON integer without fraction or exponent, from 0 to max.
std::optional<std::uint64_t> read_unsigned(const Json& value, std::uint64_t max) {
  // Integers can be held as unsigned or signed, so both are handled. A number such as 3.0 is held
  // as floating point and fits neither branch.
  if (value.is_number_unsigned()) {
    auto v = value.get<std::uint64_t>();
    if (v <= max) return v;
  } else if (value.is_number_integer()) {
    auto v = value.get<std::int64_t>();
    // The sign is tested before the cast: -1 would otherwise become the largest 64-bit value and
    // pass when max is that value.
    if (v >= 0 && static_cast<std::uint64_t>(v) <= max) return static_cast<std::uint64_t>(v);
  }
  return std::nullopt;
}

// The place of field i of a record at place: its key in the object form, its index in the array.
Place field_place(const Json& record, const Place& place, const FieldSpec& field, std::size_t i) {
  // For the PTR of an install the place is "ptr" in the object form and "7" in the array form, so
  // repeated keys inside it are looked up where they were stored.
  Place out = place;
  out.push_back(record.is_object() ? std::string(field.key) : std::to_string(i));
  return out;
}

// The values of a record in field order (none for an absent key), from either stored form; none
// when the shape is wrong. repeated: where the stored text named a key twice, the record being at
// place; a key of the table given twice makes the record malformed.
template <std::size_t N>
std::optional<std::vector<const Json*>> field_values(const Json& value,
                                                     const FieldSpec (&fields)[N],
                                                     const RepeatedKeys& repeated,
                                                     const Place& place) {
  // The pointers lead into value, so the result is usable only while value lives and stays
  // unchanged.
  std::vector<const Json*> out(N, nullptr);
  if (value.is_object()) {
    for (std::size_t i = 0; i < N; ++i) {
      if (names_twice(repeated, place, fields[i].key)) return std::nullopt;
      auto it = value.find(fields[i].key);
      if (it != value.end()) out[i] = &*it;
    }
  } else if (value.is_array()) {
    // Three values reach the last required field of both tables. Missing values at the end count
    // as absent: an install array of 5 leaves extra_args, disable_autologin and ptr unset.
    if (value.size() < 3 || value.size() > N) return std::nullopt;
    for (std::size_t i = 0; i < value.size(); ++i) out[i] = &value[i];
  } else {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < N; ++i) {
    // Only a missing value is absent. An explicit null goes on to the type check and makes the
    // record malformed, except for a field of kind Ptr.
    if (!out[i]) {
      if (fields[i].required) return std::nullopt;
      continue;
    }
    const Json& v = *out[i];
    bool ok = false;
    switch (fields[i].kind) {
      case Kind::Text:
        ok = v.is_string();
        break;
      case Kind::U64:
        ok = read_unsigned(v, std::numeric_limits<std::uint64_t>::max()).has_value();
        break;
      case Kind::U32:
        // This range check makes the later cast of data_version lossless: 4294967296 makes the
        // record malformed instead of turning into 0.
        ok = read_unsigned(v, std::numeric_limits<std::uint32_t>::max()).has_value();
        break;
      case Kind::Boolean:
        ok = v.is_boolean();
        break;
      case Kind::Ptr:
        // A malformed PTR makes the whole install malformed, not just its PTR part.
        ok = v.is_null() ||
             read_ptr(v, repeated, field_place(value, place, fields[i], i)).has_value();
        break;
    }
    if (!ok) return std::nullopt;
  }
  return out;
}

// This and the two helpers below rely on field_values having checked the type: a value that is
// present can be read without another test.
std::string text_or(const Json* v, std::string fallback = {}) {
  return v ? v->get<std::string>() : fallback;
}
std::uint64_t u64_or(const Json* v, std::uint64_t fallback) {
  return v ? *read_unsigned(*v, std::numeric_limits<std::uint64_t>::max()) : fallback;
}
bool bool_or(const Json* v, bool fallback) { return v ? v->get<bool>() : fallback; }

std::optional<GamePtrInstall> read_ptr(const Json& value, const RepeatedKeys& repeated,
                                       const Place& place) {
  auto v = field_values(value, kPtrFields, repeated, place);
  if (!v) return std::nullopt;
  GamePtrInstall ptr;
  ptr.executable = text_or((*v)[0]);
  ptr.subfolder = text_or((*v)[1]);
  ptr.version = text_or((*v)[2]);
  ptr.last_played = u64_or((*v)[3], 0);
  ptr.language = text_or((*v)[4]);
  ptr.disable_autologin = bool_or((*v)[5], false);
  ptr.extra_args = text_or((*v)[6]);
  return ptr;
}

// J is Json or OrderedJson. With OrderedJson the order of these assignments is the order of the
// keys in the output.
template <class J>
J ptr_json(const GamePtrInstall& ptr) {
  J out = J::object();
  out["executable"] = ptr.executable;
  out["subfolder"] = ptr.subfolder;
  out["version"] = ptr.version;
  out["last_played"] = ptr.last_played;
  out["language"] = ptr.language;
  out["disable_autologin"] = ptr.disable_autologin;
  out["extra_args"] = ptr.extra_args;
  return out;
}

// Every field is written, defaults included, and always in the object form, so a record stored as
// an array becomes an object at its next change. A missing PTR is written as null, which
// field_values accepts.
template <class J>
J install_json(const GameInstall& install) {
  J out = J::object();
  out["install_path"] = install.install_path;
  out["executable"] = install.executable;
  out["language"] = install.language;
  out["last_played"] = install.last_played;
  out["data_version"] = install.data_version;
  out["disable_autologin"] = install.disable_autologin;
  out["extra_args"] = install.extra_args;
  out["ptr"] = install.ptr ? ptr_json<J>(*install.ptr) : J(nullptr);
  return out;
}

Result<std::shared_ptr<StoreFile>> open_installs(StoreRegistry& stores) {
  auto store = stores.open(kInstallsStore);
  if (!store.ok()) return AppError::storage(fmt::format("open installs store: {}", store.error()));
  return *store;
}

// The caller passes the view it got from with_lock, so the change and its save happen under the
// same lock.
Result<void> save_locked(StoreFile::Locked& view) {
  if (auto saved = view.save(); !saved.ok()) {
    return AppError::storage(fmt::format("save installs store: {}", saved.error()));
  }
  return {};
}

}  // namespace

std::optional<GameInstall> read_install(const Json& value, const RepeatedKeys& repeated) {
  auto v = field_values(value, kInstallFields, repeated, {});
  if (!v) return std::nullopt;
  GameInstall install;
  install.install_path = text_or((*v)[0]);
  install.executable = text_or((*v)[1]);
  install.language = text_or((*v)[2]);
  install.last_played = u64_or((*v)[3], 0);
  // A record without data_version reads as version 1, while the other absent numbers read as 0.
  install.data_version = static_cast<std::uint32_t>(u64_or((*v)[4], 1));
  install.disable_autologin = bool_or((*v)[5], false);
  install.extra_args = text_or((*v)[6]);
  // An absent and a null PTR both leave install.ptr empty. Any other value already passed read_ptr
  // in field_values, so it is filled here.
  if ((*v)[7] && !(*v)[7]->is_null()) {
    install.ptr = read_ptr(*(*v)[7], repeated, field_place(value, {}, kInstallFields[7], 7));
  }
  return install;
}

Json install_store_json(const GameInstall& install) { return install_json<Json>(install); }
OrderedJson install_page_json(const GameInstall& install) {
  return install_json<OrderedJson>(install);
}

std::string game_id_key(std::uint32_t game_id) { return std::to_string(game_id); }

// Reads "42", "+42" and "0042" as 42. An empty key, a lone "+", a sign after the first character
// or any other non-digit gives none.
std::optional<std::uint32_t> parse_game_id_key(std::string_view key) {
  if (!key.empty() && key.front() == '+') key.remove_prefix(1);
  if (key.empty()) return std::nullopt;
  for (char c : key) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint32_t value = 0;
  auto [end, error] = std::from_chars(key.data(), key.data() + key.size(), value);
  // The digits are known to be good here, so what still fails is a number too large for 32 bits,
  // such as 4294967296.
  if (error != std::errc() || end != key.data() + key.size()) return std::nullopt;
  return value;
}

// A store that does not open, a missing key and a malformed record all answer none, so callers
// cannot tell them apart.
std::optional<GameInstall> get_install_record(StoreRegistry& stores, std::uint32_t game_id) {
  auto store = stores.open(kInstallsStore);
  if (!store.ok()) return std::nullopt;
  const auto key = game_id_key(game_id);
  return (*store)->with_lock([&](StoreFile::Locked& view) -> std::optional<GameInstall> {
    auto value = view.get(key);
    if (!value) return std::nullopt;
    return read_install(*value, view.repeated_keys(key));
  });
}

// The current record is ignored, so this also replaces a malformed one.
Result<void> put_install_record(StoreRegistry& stores, std::uint32_t game_id,
                                const GameInstall& install) {
  auto written =
      change_install_record(stores, game_id, [&](std::optional<GameInstall>) { return install; });
  if (!written.ok()) return std::move(written).error();
  return {};
}

Result<std::optional<GameInstall>> change_install_record(StoreRegistry& stores,
                                                         std::uint32_t game_id,
                                                         const RecordChange& change) {
  auto store = open_installs(stores);
  if (!store.ok()) return std::move(store).error();
  const auto key = game_id_key(game_id);
  // One lock spans the read, the change and the save, so two changes to different fields of one
  // game cannot undo each other. The change runs while the lock is held.
  return (*store)->with_lock([&](StoreFile::Locked& view) -> Result<std::optional<GameInstall>> {
    auto stored = view.get(key);
    auto next = change(stored ? read_install(*stored, view.repeated_keys(key)) : std::nullopt);
    // None from the change means leave the store alone: nothing is set or saved, and a stored
    // record is not deleted.
    if (!next) return std::optional<GameInstall>();
    view.set(key, install_store_json(*next));
    if (auto saved = save_locked(view); !saved.ok()) return std::move(saved).error();
    return next;
  });
}

Result<std::optional<GameInstall>> update_install_record(
    StoreRegistry& stores, std::uint32_t game_id, const std::function<void(GameInstall&)>& change) {
  // For an absent or malformed record current is empty and is passed back as none, so change is
  // not called and the stored value stays untouched.
  return change_install_record(stores, game_id, [&](std::optional<GameInstall> current) {
    if (current) change(*current);
    return current;
  });
}

Result<void> delete_install_record(StoreRegistry& stores, std::uint32_t game_id) {
  auto store = open_installs(stores);
  if (!store.ok()) return std::move(store).error();
  return (*store)->with_lock([&](StoreFile::Locked& view) -> Result<void> {
    // The record is removed by key without being read, so a malformed one can be deleted too.
    view.remove(game_id_key(game_id));
    return save_locked(view);
  });
}

// Unlike get_install_record, this reports a store that does not open as an error, so an empty list
// means that no readable record was found.
Result<std::vector<InstallListEntry>> list_install_records(StoreRegistry& stores) {
  auto store = open_installs(stores);
  if (!store.ok()) return std::move(store).error();
  return (*store)->with_lock([&](StoreFile::Locked& view) {
    std::vector<InstallListEntry> out;
    for (const auto& [key, value] : view.object().items()) {
      auto game_id = parse_game_id_key(key);
      // One bad entry is skipped, here for its key and below for its value, and the rest are still
      // listed.
      if (!game_id) continue;
      auto install = read_install(value, view.repeated_keys(key));
      if (!install) continue;
      out.push_back({*game_id, std::move(*install)});
    }
    return Result<std::vector<InstallListEntry>>(std::move(out));
  });
}

}  // namespace velkarune::game
