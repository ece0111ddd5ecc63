/*
 * Keeps registry keys and values in one JSON store file. The hive is flat: each key is a member of
 * the top object, named by its full path, and holds an object with "type" and hex "data" for each
 * value. The registry and the keys it hands out share one hive object, which opens the store at
 * first use and runs reads and changes as callbacks under the store's lock. Changes are made on
 * the JSON in place and reach the file through save.
 */
#include "platform/registry.h"

#include <sys/stat.h>

#include <mutex>

#include <glib.h>

#include "core/json.h"
#include "core/os_error.h"
#include "core/store.h"
#include "platform/case_insensitive_path.h"
#include "platform/hex_text.h"

namespace velkarune::platform {

namespace {

// Inverse of registry_type_name; any other name gives none, which read_value reports as no value.
std::optional<RegistryType> parse_type(std::string_view name) {
  if (name == "REG_SZ") return RegistryType::String;
  if (name == "REG_BINARY") return RegistryType::Binary;
  return std::nullopt;
}

// The member of object whose name equals name ignoring case.
Json* find_ignoring_case(Json& object, std::string_view name) {
  // The exact spelling wins over an earlier member that differs only in case.
  if (auto exact = object.find(std::string(name)); exact != object.end()) return &*exact;
  for (auto& [key, value] : object.items()) {
    if (names_equal_ignoring_case(key, name)) return &value;
  }
  return nullptr;
}

// "A\B\C" without empty parts: "A", "A\B", "A\B\C".
std::vector<std::string> key_and_parents(std::string_view path) {
  std::vector<std::string> out;
  std::string current;
  std::size_t start = 0;
  // The path "\A\\B\" gives "A" and "A\B": a leading, doubled or trailing backslash makes an empty
  // part, which end > start drops. After the last part start becomes size + 1, which ends the
  // loop.
  while (start <= path.size()) {
    std::size_t end = path.find('\\', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) {
      if (!current.empty()) current += '\\';
      current.append(path.substr(start, end - start));
      out.push_back(current);
    }
    start = end + 1;
  }
  return out;
}

class FileHive {
 public:
  explicit FileHive(std::optional<std::filesystem::path> file) : file_(std::move(file)) {}

  // Runs fn(Json& hive) under the file's lock; save says whether a change is written back.
  template <class F>
  auto with_hive(F fn) -> decltype(fn(std::declval<StoreFile::Locked&>())) {
    auto store = open();
    if (!store) return Failure{std::move(store).error()};
    return (*store)->with_lock([&](StoreFile::Locked& locked) { return fn(locked); });
  }

 private:
  Result<std::shared_ptr<StoreFile>, std::string> open() {
    std::lock_guard lock(mutex_);
    // Only a successful load is kept; after a failure the next operation tries again.
    if (store_) return store_;
    if (!file_) return Failure{std::string("the application-data folder is unknown")};
    std::error_code ec;
    std::filesystem::create_directories(file_->parent_path(), ec);
    if (ec) return Failure{fmt_error(file_->parent_path(), ec)};
    ::chmod(file_->parent_path().c_str(), 0700);
    auto loaded = StoreFile::load(*file_);
    if (!loaded) return Failure{std::move(loaded).error()};
    store_ = *loaded;
    return store_;
  }

  static std::string fmt_error(const std::filesystem::path& path, const std::error_code& ec) {
    return "create " + path.string() + ": " + os_error_text(ec);
  }

  std::optional<std::filesystem::path> file_;
  // Guards store_ alone, so that concurrent first uses load the file once; the JSON itself is
  // guarded by with_lock.
  std::mutex mutex_;
  std::shared_ptr<StoreFile> store_;
};

// The key's object in the hive, created (with its parents) when missing; a member that is not an
// object is a damaged key and starts over empty.
Json& ensure_key(Json& hive, std::string_view path) {
  Json* key = nullptr;
  for (const auto& part : key_and_parents(path)) {
    key = find_ignoring_case(hive, part);
    // A new member takes the spelling of this path, while an existing one in other letter case is
    // reused. For "Software\Game" an empty hive gains "Software" and "Software\Game" side by side,
    // not nested.
    if (!key) key = &(hive[part] = Json::object());
    if (!key->is_object()) *key = Json::object();
  }
  return *key;
}

// "REG_SZ", "REG_BINARY".
std::string_view registry_type_name(RegistryType type) {
  return type == RegistryType::String ? "REG_SZ" : "REG_BINARY";
}

// Keeps the path and not a pointer to the key's JSON, so each set_value finds the key anew and
// creates it again if it is gone.
class FileKey final : public RegistryKey {
 public:
  FileKey(std::shared_ptr<FileHive> hive, std::string path)
      : hive_(std::move(hive)), path_(std::move(path)) {}

  Result<void, std::string> set_value(std::string_view name, const RegistryValue& value) override {
    return hive_->with_hive([&](StoreFile::Locked& locked) -> Result<void, std::string> {
      Json& key = ensure_key(locked.object(), path_);
      Json stored = {{"type", std::string(registry_type_name(value.type))},
                     {"data", to_hex(value.data)}};
      // Assigning through the pointer keeps the member's first spelling: setting "LANG" over
      // "Lang" changes the data under "Lang".
      if (Json* existing = find_ignoring_case(key, name)) {
        *existing = std::move(stored);
      } else {
        key[std::string(name)] = std::move(stored);
      }
      return locked.save();
    });
  }

 private:
  std::shared_ptr<FileHive> hive_;
  std::string path_;
};

class FileRegistry final : public Registry {
 public:
  explicit FileRegistry(std::optional<std::filesystem::path> file)
      : hive_(std::make_shared<FileHive>(std::move(file))) {}

  Result<std::unique_ptr<RegistryKey>, std::string> create_key(std::string_view path) override {
    auto created = hive_->with_hive([&](StoreFile::Locked& locked) -> Result<void, std::string> {
      // Comparing with a copy catches both a missing key and a damaged one that ensure_key
      // emptied; a key already in order costs no write.
      const Json before = locked.object();
      ensure_key(locked.object(), path);
      if (locked.object() == before) return {};
      return locked.save();
    });
    if (!created) return Failure{std::move(created).error()};
    return std::unique_ptr<RegistryKey>(std::make_unique<FileKey>(hive_, std::string(path)));
  }

  Result<std::optional<RegistryValue>, std::string> read_value(std::string_view path,
                                                               std::string_view name) override {
    return hive_->with_hive(
        [&](StoreFile::Locked& locked) -> Result<std::optional<RegistryValue>, std::string> {
          Json* key = find_ignoring_case(locked.object(), path);
          if (!key || !key->is_object()) return std::optional<RegistryValue>();
          Json* value = find_ignoring_case(*key, name);
          if (!value || !value->is_object()) return std::optional<RegistryValue>();
          // contains is asked first because operator[] on a missing member would insert a null
          // into the hive.
          auto type = value->contains("type") && (*value)["type"].is_string()
                          ? parse_type((*value)["type"].get<std::string>())
                          : std::nullopt;
          auto data = value->contains("data") && (*value)["data"].is_string()
                          ? from_hex((*value)["data"].get<std::string>())
                          : std::nullopt;
          if (!type || !data) return std::optional<RegistryValue>();
          return std::optional<RegistryValue>(RegistryValue{*type, std::move(*data)});
        });
  }

 private:
  std::shared_ptr<FileHive> hive_;
};

}  // namespace

RegistryValue registry_string(std::string_view utf8) {
  // Invalid sequences become U+FFFD first, so the conversion below cannot fail.
  gchar* valid = g_utf8_make_valid(utf8.data(), static_cast<gssize>(utf8.size()));
  glong units = 0;
  gunichar2* wide = g_utf8_to_utf16(valid, -1, nullptr, &units, nullptr);
  g_free(valid);
  RegistryValue value{RegistryType::String, {}};
  // units counts 16-bit units without the terminator, so a character beyond U+FFFF takes two
  // rounds. U+20AC is stored low byte first, as AC 20; a null wide leaves the terminator alone.
  for (glong i = 0; wide && i < units; ++i) {
    value.data.push_back(static_cast<std::uint8_t>(wide[i] & 0xff));
    value.data.push_back(static_cast<std::uint8_t>(wide[i] >> 8));
  }
  g_free(wide);
  value.data.push_back(0);
  value.data.push_back(0);
  return value;
}

RegistryValue registry_binary(std::vector<std::uint8_t> bytes) {
  return {RegistryType::Binary, std::move(bytes)};
}

// Touches no file yet: a folder that cannot be created shows as the error of a later operation.
std::shared_ptr<Registry> make_file_registry(std::optional<std::filesystem::path> file) {
  return std::make_shared<FileRegistry>(std::move(file));
}

std::filesystem::path registry_file_in(const std::filesystem::path& data_dir) {
  return data_dir / "registry" / "HKEY_CURRENT_USER.json";
}

}  // namespace velkarune::platform
