/*
 * Drives the settings code from language detection in the environment, through the setters and the
 * tolerant readers, up to the commands registered with the dispatcher. A test normally builds an
 * AppFixture, acts on its App, and then compares the saved file or a getter's answer with the
 * expected value. Storage trouble comes in two forms: a fixture without a data folder makes
 * opening the store fail, while break_saving lets it load and makes the saves after it fail. A
 * log::Capture is created after the setup steps, so that the records examined belong to the call
 * under test.
 */
#include <map>

#include <gtest/gtest.h>

#include "core/json_internal.h"
#include "core/logging.h"
#include "ipc/dispatcher.h"
#include "platform/autostart.h"
#include "settings/commands_internal.h"
#include "settings/service_internal.h"
#include "support/app_fixture.h"
#include "support/fake_autostart.h"

namespace velkarune::settings {
namespace {

using testing::AppFixture;

// The returned lookup owns the map through its move capture, so it stays usable after the argument
// is gone. A name that is not in the map gives nullopt, whereas a variable present with empty text
// gives an engaged optional, which lets a case tell unset from empty.
EnvLookup env_of(std::map<std::string, std::string> values) {
  return [values = std::move(values)](const char* name) -> std::optional<std::string> {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

// Checks ok() before touching error(), so a call that unexpectedly succeeds shows up as "ok" in a
// failed comparison.
std::string display(const CommandResult& result) {
  return result.ok() ? "ok" : app_error_display(result.error());
}

// Makes every later save of the settings store fail: the loaded file's place is taken by a folder,
// which the atomic rename cannot replace.
void break_saving(AppFixture& fx) {
  // The store has to be loaded while its path is still usable; otherwise the later failure would
  // come from opening and carry the text "open settings store" instead of "save settings store".
  ASSERT_TRUE(fx.stores().open(kSettingsFile).ok());
  // std::filesystem::remove merely returns false for a missing file, so the helper also works when
  // nothing has been saved yet.
  std::filesystem::remove(fx.data_dir() / kSettingsFile);
  // Both levels are created in one call. The inner folder keeps the outer one non-empty, so a
  // plain remove of the target path would fail too.
  std::filesystem::create_directories(fx.data_dir() / kSettingsFile / "blocker");
}

// The search goes LANGUAGE, LC_ALL, LC_MESSAGES, LANG, and the first usable variable supplies the
// whole answer. With LANGUAGE=pt_BR:en_GB:en and LANG=fr_FR.UTF-8 the result is the three LANGUAGE
// entries in their order, without fr_FR.
TEST(PreferredUiLanguages, ReadsTheLocaleVariablesInGettextOrder) {
  struct Case {
    std::map<std::string, std::string> env;
    std::vector<std::string> names;
  };
  // Codeset and modifier are cut off, so fr_FR.UTF-8@euro becomes fr_FR, while the region stays.
  // Blank items in the colon list are dropped. C and POSIX name no language and do not end the
  // search: LC_ALL=C still lets LANG=fr_FR.UTF-8 through.
  const std::vector<Case> cases = {
      {{{"LANG", "fr_FR.UTF-8"}}, {"fr_FR"}},
      {{{"LANG", "fr_FR.UTF-8@euro"}}, {"fr_FR"}},
      {{{"LANG", "de_DE.UTF-8"}}, {"de_DE"}},
      {{{"LANGUAGE", "pt_BR:en_GB:en"}, {"LANG", "fr_FR.UTF-8"}}, {"pt_BR", "en_GB", "en"}},
      {{{"LANGUAGE", ":es"}, {"LANG", "fr_FR"}}, {"es"}},
      {{{"LANGUAGE", ""}, {"LANG", "es_ES.UTF-8"}}, {"es_ES"}},
      {{{"LC_ALL", "ru_RU.UTF-8"}, {"LC_MESSAGES", "fr_FR"}, {"LANG", "es_ES"}}, {"ru_RU"}},
      {{{"LC_MESSAGES", "fr_FR"}, {"LANG", "es_ES"}}, {"fr_FR"}},
      {{{"LC_ALL", "C"}, {"LANG", "fr_FR.UTF-8"}}, {"fr_FR"}},
      {{{"LANG", "C.UTF-8"}}, {}},
      {{{"LANG", "POSIX"}}, {}},
      {{{"LANGUAGE", "C"}}, {}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(preferred_ui_languages(env_of(c.env)), c.names) << ::testing::PrintToString(c.env);
  }
}

// Detection writes the language code to the store when it finds a supported one. Otherwise it
// leaves the key out, and get_locale falls back to "en" by itself.
TEST(ResolveLocale, SeedsASupportedSystemLanguageOnce) {
  struct Case {
    std::map<std::string, std::string> env;
    // nullopt means that the key must be absent from the saved file, not that it holds null.
    std::optional<std::string> stored;
    std::string message;
  };
  const std::string nothing = "locale: OS detection returned nothing supported; keeping En default";
  // Region and letter case do not matter for the match: pt_BR gives "pt" and RU_ru gives "ru".
  // de_DE is a real language name but not a supported one, so it ends like C.UTF-8 or an empty
  // environment.
  const std::vector<Case> cases = {
      {{{"LANG", "fr_FR.UTF-8"}}, "fr", "locale: seeded from OS = Fr"},
      {{{"LANG", "fr_FR.UTF-8@euro"}}, "fr", "locale: seeded from OS = Fr"},
      {{{"LANGUAGE", "pt_BR:en"}}, "pt", "locale: seeded from OS = Pt"},
      {{{"LC_ALL", "RU_ru"}}, "ru", "locale: seeded from OS = Ru"},
      {{{"LANG", "es"}}, "es", "locale: seeded from OS = Es"},
      {{{"LANG", "de_DE.UTF-8"}}, std::nullopt, nothing},
      {{{"LANG", "C.UTF-8"}}, std::nullopt, nothing},
      {{}, std::nullopt, nothing},
  };
  for (const auto& c : cases) {
    // A new fixture for each row keeps a language seeded by the previous row from counting as a
    // stored entry, which would stop detection.
    AppFixture fx;
    log::Capture capture;
    resolve_locale(fx.app(), env_of(c.env));
    auto saved = fx.saved_settings();
    if (c.stored) {
      // value() falls back to its second argument when the key is missing, so a missing entry
      // shows up as a mismatch.
      EXPECT_EQ(saved.value("locale", ""), *c.stored);
    } else {
      EXPECT_FALSE(saved.contains("locale"));
    }
    EXPECT_TRUE(capture.contains(log::Level::Info, c.message)) << c.message;
    // Reading back through the getter shows the effective language, including rows where nothing
    // was written.
    EXPECT_EQ(get_locale(fx.app()).value(), c.stored.value_or("en"));
  }
}

// The presence of the key decides, not its usefulness. "DE", 5 and null are unusable, yet they
// stay in the file and block fr_FR; get_locale then answers "en". "es" is usable and is answered
// as it stands.
TEST(ResolveLocale, NeverReplacesAStoredEntryEvenAnUnusableOne) {
  for (Json stored : {Json("DE"), Json(5), Json(nullptr), Json("es")}) {
    AppFixture fx;
    // write_setting puts the raw JSON in place without the checks of set_locale, which would
    // refuse "DE".
    ASSERT_TRUE(write_setting(fx.app(), keys::kLocale, stored).ok());
    log::Capture capture;
    resolve_locale(fx.app(), env_of({{"LANG", "fr_FR.UTF-8"}}));
    EXPECT_EQ(fx.saved_settings()["locale"], stored);
    // An existing entry ends the work before anything is logged, including the message about
    // nothing supported.
    EXPECT_TRUE(capture.records().empty());
    EXPECT_EQ(get_locale(fx.app()).value(), stored == Json("es") ? "es" : "en");
  }
}

// The function hands no error to its caller here; the single warning is the trace that the
// detected language could not be kept.
TEST(ResolveLocale, ASaveFailureIsLoggedAndNothingElse) {
  AppFixture fx;
  break_saving(fx);
  log::Capture capture;
  resolve_locale(fx.app(), env_of({{"LANG", "fr_FR.UTF-8"}}));
  auto records = capture.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, log::Level::Warn);
  EXPECT_EQ(records[0].target, "velkarune_launcher_lib::settings::service");
  // rfind with start position 0 can match at the very beginning alone, so this is a prefix test.
  // The rest of the message is left open because it carries the cause of the failed save.
  EXPECT_EQ(records[0].message.rfind(
                "locale: failed to persist OS-detected value: storage: save settings store: ", 0),
            0u)
      << records[0].message;
}

// Letters are folded to lower case before the comparison, but nothing is trimmed or cut: "fr-FR"
// and "en " with its trailing space are refused. Taking the region off a name like fr_FR belongs
// to detection, not to this parser.
TEST(ParseLocale, LowersCapitalsButAcceptsOnlyTheFiveCodes) {
  EXPECT_EQ(parse_locale("FR"), Locale::Fr);
  EXPECT_EQ(parse_locale("pT"), Locale::Pt);
  for (std::string_view bad : {"fr-FR", "f", "", "de", "en "})
    EXPECT_FALSE(parse_locale(bad)) << bad;
}

// Values are written raw, past the setters' checks, to show that a reader replaces what it cannot
// use by the default and never turns it into an error.
TEST(SettingsReaders, BadStoredValuesReadAsTheDefault) {
  struct Case {
    const char* key;
    std::optional<Json> stored;  // none: key absent
    Json answer;                 // what the getter answers
  };
  // 4294967303 is 4294967296 + 7, one step beyond what 32 bits hold. The expected answer is 7, so
  // the reader keeps the low 32 bits here instead of falling back to 0.
  const Json two_to_32_plus_7 = Json(std::uint64_t{4294967303});
  // Behaviour and page texts must match exactly, so "QUIT" reads as minimize_to_tray, while the
  // locale is folded and "FR" reads as "fr". Numbers must be stored as non-negative integers: 7.0
  // is a floating-point value and reads as 0, just like -7 and "7". Booleans accept neither 1 nor
  // "true".
  const std::vector<Case> cases = {
      {keys::kCloseBehavior, Json("quit"), "quit"},
      {keys::kCloseBehavior, Json("QUIT"), "minimize_to_tray"},
      {keys::kCloseBehavior, Json(1), "minimize_to_tray"},
      {keys::kCloseBehavior, std::nullopt, "minimize_to_tray"},
      {keys::kGameLaunchBehavior, Json("minimize"), "minimize"},
      {keys::kGameLaunchBehavior, Json("minimize_to_tray"), "minimize_to_tray"},
      {keys::kGameLaunchBehavior, Json("Minimize"), "keep_open"},
      {keys::kGameLaunchBehavior, Json(true), "keep_open"},
      {keys::kStartPage, Json("home"), "home"},
      {keys::kStartPage, Json("Home"), "last_game"},
      {keys::kStartPage, std::nullopt, "last_game"},
      {keys::kLastSelectedGameId, Json(7), 7},
      {keys::kLastSelectedGameId, Json("7"), 0},
      {keys::kLastSelectedGameId, Json(-7), 0},
      {keys::kLastSelectedGameId, Json(7.5), 0},
      {keys::kLastSelectedGameId, Json(7.0), 0},
      {keys::kLastSelectedGameId, two_to_32_plus_7, 7},
      {keys::kDownloadSpeedLimitMbps, Json(12), 12},
      {keys::kDownloadSpeedLimitMbps, Json(-1), 0},
      {keys::kDefaultInstallDir, Json("/games"), "/games"},
      {keys::kDefaultInstallDir, Json(""), nullptr},
      {keys::kDefaultInstallDir, Json(5), nullptr},
      {keys::kDefaultInstallDir, std::nullopt, nullptr},
      {keys::kAutoStart, Json(true), true},
      {keys::kAutoStart, Json("true"), false},
      {keys::kForceRussianProxy, Json(1), false},
      {keys::kAllowMultipleLaunches, Json(true), true},
      {keys::kLocale, Json("FR"), "fr"},
      {keys::kLocale, Json("de"), "en"},
  };
  for (const auto& c : cases) {
    AppFixture fx;
    // Rows without a stored value skip the write, which leaves the key truly absent instead of
    // null.
    if (c.stored) {
      ASSERT_TRUE(write_setting(fx.app(), c.key, *c.stored).ok());
    }
    auto& app = fx.app();
    // Held as std::string so that the comparisons below go by text; c.key is a plain const char*,
    // and == on two of those compares addresses.
    const std::string key = c.key;
    auto getter = [&]() -> CommandResult {
      if (key == keys::kCloseBehavior) return get_close_behavior(app);
      if (key == keys::kGameLaunchBehavior) return get_game_launch_behavior(app);
      if (key == keys::kStartPage) return get_start_page(app);
      if (key == keys::kLastSelectedGameId) return get_last_selected_game(app);
      if (key == keys::kDownloadSpeedLimitMbps) return get_download_speed_limit(app);
      if (key == keys::kDefaultInstallDir) return get_default_install_dir(app);
      if (key == keys::kLocale) return get_locale(app);
      // Keys not named above are taken to be booleans. A row for a new setting of another type
      // needs its own branch before this line.
      return get_bool_setting(app, c.key);
    };
    OrderedJson answer = getter().value();
    // The getter answers an OrderedJson; to_sorted turns it into the kind of value that the table
    // holds.
    EXPECT_EQ(to_sorted(answer), c.answer)
        << key << " = " << (c.stored ? c.stored->dump() : "absent");
  }

  // The table went through the getters that answer JSON. These checks cover readers that hand an
  // enum or a bool to C++ callers.
  AppFixture fx;
  ASSERT_TRUE(write_setting(fx.app(), keys::kCloseBehavior, "quit").ok());
  EXPECT_EQ(read_close_behavior(fx.app()), CloseBehavior::Quit);
  ASSERT_TRUE(write_setting(fx.app(), keys::kForceRussianProxy, true).ok());
  EXPECT_TRUE(read_force_russian_proxy(fx.app()));
}

// The same condition is treated differently on the two sides: readers hide it behind their
// defaults, so callers always have a usable value, while a setter must report that the choice was
// not kept.
TEST(SettingsReaders, AStoreThatCannotBeOpenedGivesDefaultsAndSettersFail) {
  AppFixture fx({.no_data_dir = true});
  auto& app = fx.app();
  EXPECT_EQ(read_close_behavior(app), CloseBehavior::MinimizeToTray);
  EXPECT_EQ(read_game_launch_behavior(app), GameLaunchBehavior::KeepOpen);
  EXPECT_EQ(read_speed_limit_mbps(app), 0u);
  EXPECT_FALSE(read_dismissed_close_dialog(app));
  EXPECT_FALSE(read_auto_start_minimized(app));
  EXPECT_EQ(get_locale(app).value(), "en");
  EXPECT_EQ(get_default_install_dir(app).value(), nullptr);

  auto refused = set_close_behavior(app, "quit");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind(), AppError::Kind::Storage);
  EXPECT_EQ(display(refused).rfind("storage: open settings store: ", 0), 0u) << display(refused);
}

// The text is checked before the store is written, and the refusal quotes the input unchanged.
// Setters are as strict about case as the readers, so "Quit" is refused, and set_locale does not
// cut "pt-BR" down to "pt".
TEST(SettingsSetters, RefuseUnknownTextsAndStoreNothing) {
  struct Case {
    std::function<CommandResult(App&)> call;
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {[](App& a) { return set_locale(a, "pt-BR"); }, "invalid input: unknown locale: pt-BR"},
      {[](App& a) { return set_locale(a, "de"); }, "invalid input: unknown locale: de"},
      {[](App& a) { return set_close_behavior(a, "Quit"); },
       "invalid input: unknown close behavior: Quit"},
      {[](App& a) { return set_game_launch_behavior(a, "Keep_Open"); },
       "invalid input: unknown game launch behavior: Keep_Open"},
      {[](App& a) { return set_start_page(a, "Home"); }, "invalid input: unknown start page: Home"},
  };
  for (const auto& c : cases) {
    AppFixture fx;
    auto result = c.call(fx.app());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind(), AppError::Kind::InvalidInput);
    EXPECT_EQ(display(result), c.refusal);
    // A fresh fixture has no settings file until something is saved, so a missing file proves that
    // the refused call wrote nothing.
    EXPECT_FALSE(std::filesystem::exists(fx.data_dir() / kSettingsFile)) << c.refusal;
  }
}

// Comparing the whole saved object catches surplus keys as well as wrong values. The locale is
// stored in its folded form, "PT" as "pt".
TEST(SettingsSetters, StoreTheValueTextsAndSaveAtOnce) {
  AppFixture fx;
  auto& app = fx.app();
  EXPECT_EQ(set_locale(app, "PT").value(), nullptr);
  EXPECT_TRUE(set_close_behavior(app, "quit").ok());
  EXPECT_TRUE(set_game_launch_behavior(app, "minimize_to_tray").ok());
  EXPECT_TRUE(set_start_page(app, "home").ok());
  // 4294967295 is the largest 32-bit unsigned value; it must reach the file without turning
  // negative.
  EXPECT_TRUE(set_last_selected_game(app, 4294967295u).ok());
  EXPECT_TRUE(set_default_install_dir(app, std::string("/srv/games")).ok());
  EXPECT_TRUE(set_bool_setting(app, keys::kDismissedPtrWarning, true).ok());
  EXPECT_EQ(fx.saved_settings(), (Json{{"locale", "pt"},
                                       {"close_behavior", "quit"},
                                       {"game_launch_behavior", "minimize_to_tray"},
                                       {"start_page", "home"},
                                       {"last_selected_game_id", 4294967295u},
                                       {"default_install_dir", "/srv/games"},
                                       {"dismissed_ptr_warning", true}}));

  // Clearing the folder removes the key; keys the launcher does not know stay untouched.
  ASSERT_TRUE(write_setting(app, "someone_elses_key", 3).ok());
  // An empty text and no value at all have the same effect. The folder is stored again in each
  // round, so that each form has an entry to remove.
  for (const auto& clear : {std::optional<std::string>(""), std::optional<std::string>()}) {
    ASSERT_TRUE(set_default_install_dir(app, std::string("/srv/games")).ok());
    ASSERT_TRUE(set_default_install_dir(app, clear).ok());
    EXPECT_FALSE(fx.saved_settings().contains("default_install_dir"));
    EXPECT_EQ(get_default_install_dir(app).value(), nullptr);
  }
  EXPECT_EQ(fx.saved_settings()["someone_elses_key"], 3);
}

// The flag is stored before saving is broken, so the reset further down has a true value that it
// could wrongly change.
TEST(SettingsSetters, SaveFailuresAnswerStorage) {
  AppFixture fx;
  ASSERT_TRUE(store_dismissed_ptr_warning(fx.app(), true).ok());
  break_saving(fx);
  auto result = set_bool_setting(fx.app(), keys::kAutoStartMinimized, true);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(display(result).rfind("storage: save settings store: ", 0), 0u) << display(result);

  // reset_dismissed_dialogs stops at the first flag's failure and leaves the second as it was.
  auto reset = reset_dismissed_dialogs(fx.app());
  ASSERT_FALSE(reset.ok());
  EXPECT_EQ(display(reset).rfind("storage: save settings store: ", 0), 0u);
  // Read through the app's store instead of saved_settings(), because a folder now occupies the
  // file's path.
  EXPECT_EQ(read_raw(fx.app(), keys::kDismissedPtrWarning), Json(true));
}

// A reset writes false and keeps the keys, unlike clearing the install folder, which removes its
// key.
TEST(SettingsSetters, ResetClearsBothDismissedFlags) {
  AppFixture fx;
  ASSERT_TRUE(store_dismissed_close_dialog(fx.app(), true).ok());
  ASSERT_TRUE(store_dismissed_ptr_warning(fx.app(), true).ok());
  ASSERT_TRUE(reset_dismissed_dialogs(fx.app()).ok());
  EXPECT_EQ(fx.saved_settings(),
            (Json{{"dismissed_close_dialog", false}, {"dismissed_ptr_warning", false}}));
}

// The setting is the user's wish and the registration follows it. When registering fails, the
// setter still succeeds and the wish stays stored.
TEST(SetAutoStart, FollowsTheSwitchAndOnlyLogsARegistrationFailure) {
  AppFixture fx;
  auto autostart = std::make_shared<testing::FakeAutostart>();
  // The type is spelled out so that the fake is managed as the Autostart interface; deduced from
  // the pointer, it would be FakeAutostart.
  fx.state().manage<platform::Autostart>(autostart);

  ASSERT_EQ(set_auto_start(fx.app(), true).value(), nullptr);
  EXPECT_TRUE(autostart->enabled);
  ASSERT_TRUE(set_auto_start(fx.app(), false).ok());
  EXPECT_FALSE(autostart->enabled);

  autostart->failure = "entry folder is read-only";
  log::Capture capture;
  ASSERT_EQ(set_auto_start(fx.app(), true).value(), nullptr);
  EXPECT_TRUE(capture.contains(log::Level::Warn,
                               "autostart plugin enable failed: entry folder is read-only"));
  // Setting and registration now differ on purpose: the store says true while the fake stays
  // disabled.
  EXPECT_EQ(get_bool_setting(fx.app(), keys::kAutoStart).value(), true);
  EXPECT_FALSE(autostart->enabled);
  ASSERT_TRUE(set_auto_start(fx.app(), false).ok());
  EXPECT_TRUE(capture.contains(log::Level::Warn,
                               "autostart plugin disable failed: entry folder is read-only"));
  // Failed attempts are recorded too, so the four setter calls leave four entries.
  EXPECT_EQ(autostart->calls, (std::vector<std::string>{"enable", "disable", "enable", "disable"}));
}

// The value is stored first and the registration touched afterwards, so a setting that could not
// be kept never changes what starts with the system.
TEST(SetAutoStart, AStorageFailureLeavesTheRegistrationAlone) {
  AppFixture fx({.no_data_dir = true});
  auto autostart = std::make_shared<testing::FakeAutostart>();
  fx.state().manage<platform::Autostart>(autostart);
  EXPECT_FALSE(set_auto_start(fx.app(), true).ok());
  EXPECT_TRUE(autostart->calls.empty());
}

// The event tells listeners which key changed and its new value. It is sent in addition to saving,
// so a failed emit must not turn a stored change into an error.
TEST(SetAllowMultipleLaunches, SendsSettingsChangedAndOnlyLogsAnEmitFailure) {
  AppFixture fx;
  ASSERT_TRUE(fx.on_main([&] { return set_allow_multiple_launches(fx.app(), true); }).ok());
  auto events = fx.shell().events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "settings:changed");
  EXPECT_EQ(events[0].payload.dump(), R"({"key":"allow_multiple_launches","value":true})");

  // Other setters send nothing.
  ASSERT_TRUE(set_bool_setting(fx.app(), keys::kForceRussianProxy, true).ok());
  // The recorded events add up over the test, so a count still at 1 means that this setter sent
  // none.
  EXPECT_EQ(fx.shell().events().size(), 1u);

  fx.shell().fail("emit", "no listener");
  log::Capture capture;
  ASSERT_TRUE(fx.on_main([&] { return set_allow_multiple_launches(fx.app(), false); }).ok());
  EXPECT_EQ(fx.saved_settings()["allow_multiple_launches"], false);
  // Without this flag the loop would pass silently when no record matches.
  bool logged = false;
  for (const auto& record : capture.records()) {
    // The message is a fixed text and the cause travels in the separate "err" field, so both have
    // to be checked.
    if (record.message == "emit settings:changed failed" && record.level == log::Level::Warn) {
      ASSERT_EQ(record.fields.size(), 1u);
      EXPECT_EQ(record.fields[0].name, "err");
      EXPECT_EQ(record.fields[0].value, "no listener");
      logged = true;
    }
  }
  EXPECT_TRUE(logged);
}

// The store is written first and the agent told second. Whatever the agent answers, the setter
// succeeds once the limit is stored.
TEST(SetDownloadSpeedLimit, StoresThenTellsARunningAgentOnly) {
  AppFixture fx;
  std::vector<std::uint32_t> told;
  // Three states drive the test: none, success, and an error. The fake reads this variable by
  // reference, so each assignment below decides the answer to the next call.
  std::optional<Result<void>> agent_answer;  // none: no download service
  AgentSpeedLimit apply = [&](App&, std::uint32_t mbps) -> Task<std::optional<Result<void>>> {
    told.push_back(mbps);
    co_return agent_answer;
  };

  ASSERT_TRUE(fx.run(set_download_speed_limit(fx.app(), 0, apply)).ok());
  EXPECT_EQ(fx.saved_settings()["download_speed_limit_mbps"], 0);

  agent_answer = Result<void>();
  ASSERT_TRUE(fx.run(set_download_speed_limit(fx.app(), 12, apply)).ok());
  EXPECT_EQ(read_speed_limit_mbps(fx.app()), 12u);

  agent_answer = Result<void>(AppError::network("connection refused"));
  log::Capture capture;
  ASSERT_EQ(fx.run(set_download_speed_limit(fx.app(), 3, apply)).value(), nullptr);
  EXPECT_TRUE(capture.contains(
      log::Level::Warn, "speed-limit changeGlobalOption(3M) failed: network: connection refused"));
  // The callback was asked each time, also when it answered that there is no service, and always
  // with the new limit.
  EXPECT_EQ(told, (std::vector<std::uint32_t>{0, 12, 3}));

  // Without a download engine the limit waits in the store.
  ASSERT_TRUE(fx.run(set_download_speed_limit(fx.app(), 5, {})).ok());
  EXPECT_EQ(read_speed_limit_mbps(fx.app()), 5u);
}

// Were the order reversed, the agent could run with a limit that the store does not hold and that
// would be lost at the next start.
TEST(SetDownloadSpeedLimit, AStorageFailureTellsTheAgentNothing) {
  AppFixture fx({.no_data_dir = true});
  bool told = false;
  AgentSpeedLimit apply = [&](App&, std::uint32_t) -> Task<std::optional<Result<void>>> {
    told = true;
    co_return std::nullopt;
  };
  EXPECT_FALSE(fx.run(set_download_speed_limit(fx.app(), 7, apply)).ok());
  EXPECT_FALSE(told);
}

// The state input that set_download_speed_limit declares; the download engine's handle takes its
// place.
struct DownloadServiceHandleStandIn {
  // The state is declared by this path, not by a C++ type, so the text must match the declaration
  // exactly.
  static constexpr std::string_view kStatePath =
      "velkarune_launcher_lib::download::service::DownloadServiceHandle";
};

// The registered bodies read the argument keys of the command table.
TEST(SettingsCommands, DispatchedCallsReachTheirBodies) {
  AppFixture fx;
  // Both states are managed before the first call, since set_auto_start and
  // set_download_speed_limit rely on them.
  fx.state().manage<platform::Autostart>(std::make_shared<testing::FakeAutostart>());
  fx.state().manage(std::make_shared<DownloadServiceHandleStandIn>());
  ipc::Dispatcher dispatcher(fx.app());
  register_commands(dispatcher);

  auto call = [&](std::string name, Json args) {
    auto [ok, value] = fx.call(dispatcher, name, std::move(args), "settings");
    // EXPECT is needed here: ASSERT returns without a value, which does not compile in a lambda
    // that returns one.
    EXPECT_TRUE(ok) << name << ": " << value.dump();
    return to_sorted(value);
  };

  // The rows share one store and run in order, so some depend on earlier ones. The reset reads
  // false because a previous row had set that flag to true, and the rows that clear the folder
  // follow a row that stored "/g". Keep such pairs together when adding rows.
  const std::vector<std::tuple<std::string, Json, std::string, Json>> rows = {
      {"set_locale", {{"locale", "FR"}}, "get_locale", "fr"},
      {"set_close_behavior", {{"value", "quit"}}, "get_close_behavior", "quit"},
      {"set_game_launch_behavior", {{"value", "minimize"}}, "get_game_launch_behavior", "minimize"},
      {"set_auto_start", {{"value", true}}, "get_auto_start", true},
      {"set_auto_start_minimized", {{"value", true}}, "get_auto_start_minimized", true},
      {"set_start_page", {{"value", "home"}}, "get_start_page", "home"},
      {"set_last_selected_game", {{"gameId", 42}}, "get_last_selected_game", 42},
      {"set_dismissed_close_dialog", {{"value", true}}, "get_dismissed_close_dialog", true},
      {"set_dismissed_ptr_warning", {{"value", true}}, "get_dismissed_ptr_warning", true},
      {"set_download_speed_limit", {{"value", 9}}, "get_download_speed_limit", 9},
      {"set_default_install_dir", {{"value", "/g"}}, "get_default_install_dir", "/g"},
      {"set_allow_multiple_launches", {{"value", true}}, "get_allow_multiple_launches", true},
      {"set_force_russian_proxy", {{"value", true}}, "get_force_russian_proxy", true},
      {"reset_dismissed_dialogs", Json::object(), "get_dismissed_close_dialog", false},
      {"set_default_install_dir", Json::object(), "get_default_install_dir", nullptr},
      // Absent, null and "" all remove the key.
      {"set_default_install_dir", {{"value", "/g"}}, "get_default_install_dir", "/g"},
      {"set_default_install_dir", {{"value", ""}}, "get_default_install_dir", nullptr},
      {"set_default_install_dir", {{"value", "/g"}}, "get_default_install_dir", "/g"},
      {"set_default_install_dir", {{"value", nullptr}}, "get_default_install_dir", nullptr},
  };
  for (const auto& [setter, args, getter, expected] : rows) {
    // A successful setter answers null, so the effect is visible through the paired getter alone.
    EXPECT_EQ(call(setter, args), nullptr) << setter;
    EXPECT_EQ(call(getter, Json::object()), expected) << getter;
  }
}

}  // namespace
}  // namespace velkarune::settings
