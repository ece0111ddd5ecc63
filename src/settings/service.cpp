/*
 * Turns the JSON values of the settings store into typed settings and back. Reads go through
 * read_raw, which asks for the store on every call, and then through a rule for the kind of value
 * that replaces an unusable one with a fixed fallback. Writes go through change_settings, which
 * makes one edit and saves it under a single lock. The text tables serve both directions, so a
 * choice is stored in the spelling its parser accepts. resolve_locale uses both paths: it writes a
 * detected locale only when none is stored.
 */
#include "settings/service.h"
#include "settings/service_internal.h"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "core/app_error.h"
#include "core/logging.h"
#include "core/store.h"

namespace velkarune::settings {

namespace {

constexpr std::string_view kTarget = "velkarune_launcher_lib::settings::service";

// Compares byte for byte; an unknown text gives none, which leaves the fallback or the refusal to
// the caller.
template <class E, std::size_t N>
std::optional<E> parse_exact(std::string_view text,
                             const std::array<std::pair<E, std::string_view>, N>& table) {
  for (const auto& [value, stored] : table) {
    if (stored == text) return value;
  }
  return std::nullopt;
}

// The reverse lookup. A value without a row gives an empty view, so a new enumerator needs its row
// in the table as well.
template <class E, std::size_t N>
std::string_view text_of(E value, const std::array<std::pair<E, std::string_view>, N>& table) {
  for (const auto& [candidate, stored] : table) {
    if (candidate == value) return stored;
  }
  return {};
}

// The size must match the number of rows: a missing row would be filled with the first enumerator
// and an empty text, and an empty text would then parse as En.
constexpr std::array<std::pair<Locale, std::string_view>, 5> kLocales{{{Locale::En, "en"},
                                                                       {Locale::Fr, "fr"},
                                                                       {Locale::Es, "es"},
                                                                       {Locale::Ru, "ru"},
                                                                       {Locale::Pt, "pt"}}};
constexpr std::array<std::pair<Locale, std::string_view>, 5> kLocaleNames{{{Locale::En, "En"},
                                                                           {Locale::Fr, "Fr"},
                                                                           {Locale::Es, "Es"},
                                                                           {Locale::Ru, "Ru"},
                                                                           {Locale::Pt, "Pt"}}};
constexpr std::array<std::pair<CloseBehavior, std::string_view>, 2> kCloseBehaviors{
    {{CloseBehavior::Quit, "quit"}, {CloseBehavior::MinimizeToTray, "minimize_to_tray"}}};
constexpr std::array<std::pair<GameLaunchBehavior, std::string_view>, 3> kLaunchBehaviors{
    {{GameLaunchBehavior::KeepOpen, "keep_open"},
     {GameLaunchBehavior::Minimize, "minimize"},
     {GameLaunchBehavior::MinimizeToTray, "minimize_to_tray"}}};
constexpr std::array<std::pair<StartPage, std::string_view>, 2> kStartPages{
    {{StartPage::Home, "home"}, {StartPage::LastGame, "last_game"}}};

// The type is checked first because get<std::string> throws on a JSON value of another type.
std::optional<std::string> stored_text(App& app, std::string_view key) {
  auto value = read_raw(app, key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// Opens the store and runs change(locked) followed by a save, under the file's lock.
template <class F>
Result<void> change_settings(App& app, F&& change) {
  auto store = app.stores.open(kSettingsFile);
  if (!store) return AppError::storage(fmt::format("open settings store: {}", store.error()));
  return (*store)->with_lock([&](StoreFile::Locked& locked) -> Result<void> {
    // The edit and the save share one hold of the lock, so another user of the lock cannot come
    // between them. When the save fails, the caller gets an error although the edit has already
    // run.
    change(locked);
    auto saved = locked.save();
    if (!saved) return AppError::storage(fmt::format("save settings store: {}", saved.error()));
    return {};
  });
}

}  // namespace

std::string_view to_text(Locale value) { return text_of(value, kLocales); }
std::string_view to_text(CloseBehavior value) { return text_of(value, kCloseBehaviors); }
std::string_view to_text(GameLaunchBehavior value) { return text_of(value, kLaunchBehaviors); }
std::string_view to_text(StartPage value) { return text_of(value, kStartPages); }

namespace {

// The value's name as the log shows it: "En", "Fr", "Es", "Ru", "Pt".
std::string_view locale_name(Locale value) { return text_of(value, kLocaleNames); }

}  // namespace

std::optional<Locale> parse_locale(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) {
    // Only A to Z are shifted, so the result does not depend on the C locale: 'R' is 17 past 'A'
    // and becomes 'r', 17 past 'a'.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return parse_exact(lowered, kLocales);
}
std::optional<CloseBehavior> parse_close_behavior(std::string_view text) {
  return parse_exact(text, kCloseBehaviors);
}
std::optional<GameLaunchBehavior> parse_game_launch_behavior(std::string_view text) {
  return parse_exact(text, kLaunchBehaviors);
}
std::optional<StartPage> parse_start_page(std::string_view text) {
  return parse_exact(text, kStartPages);
}

std::optional<Json> read_raw(App& app, std::string_view key) {
  auto store = app.stores.open(kSettingsFile);
  if (!store) return std::nullopt;
  return (*store)->get(key);
}

namespace {

// The reading rules of the value kinds, applied to a stored value.
bool bool_or_false(const std::optional<Json>& value) {
  // The order guards get<bool>, which would throw on another type. A stored 1 or "true" reads as
  // false.
  return value && value->is_boolean() && value->get<bool>();
}

// A non-negative JSON integer narrowed to its low 32 bits; anything else gives 0.
std::uint32_t u32_or_zero(const std::optional<Json>& value) {
  if (!value) return 0;
  // This test comes before the integer one, which also accepts unsigned values; those above the
  // signed 64-bit range need the unsigned read. 4294967297 narrows to 1.
  if (value->is_number_unsigned()) return static_cast<std::uint32_t>(value->get<std::uint64_t>());
  if (value->is_number_integer()) {
    auto number = value->get<std::int64_t>();
    // The sign is checked before the cast, which would turn -1 into 4294967295.
    return number < 0 ? 0 : static_cast<std::uint32_t>(number);
  }
  return 0;  // fractions, exponents and every other JSON value
}

}  // namespace

CloseBehavior read_close_behavior(App& app) {
  auto text = stored_text(app, keys::kCloseBehavior);
  // With two choices, testing for the one that is not the default is enough: "Quit", a number or a
  // missing key all give MinimizeToTray.
  return text && *text == "quit" ? CloseBehavior::Quit : CloseBehavior::MinimizeToTray;
}

GameLaunchBehavior read_game_launch_behavior(App& app) {
  auto text = stored_text(app, keys::kGameLaunchBehavior);
  if (!text) return GameLaunchBehavior::KeepOpen;
  // Three choices need the parser; its none for an unknown text becomes the default here.
  return parse_game_launch_behavior(*text).value_or(GameLaunchBehavior::KeepOpen);
}

StartPage read_start_page(App& app) {
  auto text = stored_text(app, keys::kStartPage);
  return text && *text == "home" ? StartPage::Home : StartPage::LastGame;
}

bool read_bool_setting(App& app, std::string_view key) { return bool_or_false(read_raw(app, key)); }
bool read_dismissed_close_dialog(App& app) {
  return read_bool_setting(app, keys::kDismissedCloseDialog);
}
bool read_auto_start_minimized(App& app) {
  return read_bool_setting(app, keys::kAutoStartMinimized);
}
bool read_force_russian_proxy(App& app) { return read_bool_setting(app, keys::kForceRussianProxy); }
std::uint32_t read_speed_limit_mbps(App& app) {
  return u32_or_zero(read_raw(app, keys::kDownloadSpeedLimitMbps));
}
std::uint32_t read_last_selected_game_id(App& app) {
  return u32_or_zero(read_raw(app, keys::kLastSelectedGameId));
}

std::optional<std::string> read_default_install_dir(App& app) {
  auto text = stored_text(app, keys::kDefaultInstallDir);
  // An empty text counts as unset, so callers never receive an empty path.
  if (!text || text->empty()) return std::nullopt;
  return text;
}

// Capitals are accepted in the store too: "FR" reads as Fr, while "fr-FR" reads as En and stays
// stored as it is.
Locale read_locale(App& app) {
  auto text = stored_text(app, keys::kLocale);
  if (!text) return Locale::En;
  return parse_locale(*text).value_or(Locale::En);
}

Result<void> write_setting(App& app, const std::string& key, Json value) {
  // The value is moved into the store, so this edit may run only once per call.
  return change_settings(app,
                         [&](StoreFile::Locked& locked) { locked.set(key, std::move(value)); });
}

Result<void> remove_setting(App& app, const std::string& key) {
  return change_settings(app, [&](StoreFile::Locked& locked) { locked.remove(key); });
}

Result<void> store_locale(App& app, Locale value) {
  return write_setting(app, keys::kLocale, std::string(to_text(value)));
}
Result<void> store_dismissed_close_dialog(App& app, bool value) {
  return write_setting(app, keys::kDismissedCloseDialog, value);
}
Result<void> store_dismissed_ptr_warning(App& app, bool value) {
  return write_setting(app, keys::kDismissedPtrWarning, value);
}

void resolve_locale(App& app, const EnvLookup& env) {
  auto store = app.stores.open(kSettingsFile);
  if (!store) return;
  // Tests the raw key, since read_locale answers En both for a missing entry and for one that does
  // not parse.
  if ((*store)->get(keys::kLocale)) return;

  std::optional<Locale> detected;
  auto languages = preferred_ui_languages(env);
  if (!languages.empty()) {
    // Only the first language counts: "de-DE" followed by "fr-FR" detects nothing.
    const std::string& name = languages.front();
    // Cuts the region off: "pt_BR" has its separator at index 2 and leaves "pt". Without a
    // separator, find_first_of gives npos and the whole name is kept.
    detected = parse_locale(std::string_view(name).substr(0, name.find_first_of("-_")));
  }
  if (!detected) {
    // Nothing is stored here, so the key stays missing and a later call detects again.
    log::info(kTarget, "locale: OS detection returned nothing supported; keeping En default");
    return;
  }
  if (auto stored = store_locale(app, *detected); stored.ok()) {
    log::info(kTarget, fmt::format("locale: seeded from OS = {}", locale_name(*detected)));
  } else {
    // The failure ends in the log; the caller is not told.
    log::warn(kTarget, fmt::format("locale: failed to persist OS-detected value: {}",
                                   app_error_display(stored.error())));
  }
}

void resolve_locale(App& app) { resolve_locale(app, process_environment()); }

}  // namespace velkarune::settings
