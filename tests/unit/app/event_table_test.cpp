#include "core/event_table.h"
#include "core/event_table_text.h"

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "close_handling_internal.h"
#include "download/progress_events_internal.h"
#include "game/launch_tracker.h"
#include "game/launch_tracker_internal.h"
#include "settings/commands_internal.h"
#include "support/app_fixture.h"

namespace velkarune::events {
namespace {

TEST(EventTable, NamesAreDeclaredOnceAndChoicesOnlyForChoiceFields) {
  std::set<std::string_view> names;
  for (const EventSpec& row : event_table()) {
    EXPECT_TRUE(names.insert(row.name).second) << row.name;
    EXPECT_TRUE(row.object_payload || row.fields.empty()) << row.name;
    for (const PayloadField& field : row.fields) {
      EXPECT_EQ(field.kind == ValueKind::Choice, !field.choices.empty()) << row.name << field.key;
    }
  }
}

// The engine's record, as its writer builds it, is the row's for every state, with and without an
// error.
TEST(EventTable, TheDownloadRecordIsTheDeclaredOneInEveryState) {
  const EventSpec& row = *find_event(kDownloadProgress);
  for (std::size_t index = 0; index < kDownloadStates.size(); ++index) {
    const auto state = static_cast<download::DownloadState>(index);
    for (std::optional<std::string> error : {std::optional<std::string>{}, {"cancelled"}}) {
      download::DownloadProgress progress{.game_id = 7, .state = state, .total_bytes = 9};
      progress.error = error;
      EXPECT_EQ(payload_mismatch(row, download::progress_to_json(progress)), "");
    }
  }
}

// Each writer outside the shell sends its row's payload through the real emitter (the fixture
// holds each event to its row as it is sent). The child windows' events and the installs notice
// are sent by the windows and download tests' real flows; the resize only by the GTK shell.
TEST(EventTable, EachWriterSendsItsRowsPayload) {
  testing::AppFixture fx;
  App& app = fx.app();
  (void)download::emit_progress(app, download::DownloadProgress{.game_id = 3});
  download::emit_failed(app, 3, std::string("internal: gone"));
  game::LaunchTracker tracker{game::LaunchPlatform{}};
  game::mark_game_running(tracker, app, 3);
  game::mark_game_stopped(tracker, app, 3);
  game::emit_window_shown(app, 3);
  ASSERT_TRUE(settings::set_allow_multiple_launches(app, true).ok());
  fx.on_main([&app] { return on_main_window_event(app, shell::WindowEvent::CloseRequested); });
  fx.settle();

  std::vector<std::string> sent = fx.shell().event_names();
  EXPECT_EQ(sent, (std::vector<std::string>{
                      std::string(kDownloadProgress), std::string(kDownloadProgress),
                      std::string(kGameRunningChanged), std::string(kGameRunningChanged),
                      std::string(kGameWindowShown), std::string(kSettingsChanged),
                      std::string(kCloseDialogShow)}));
}

// The check names what strays from the row: a key missing, added or moved, a value of another kind,
// a choice the row lacks, an object where null is declared and the other way round.
TEST(EventTable, APayloadThatStraysFromItsRowIsNamed) {
  const EventSpec& running = *find_event(kGameRunningChanged);
  const EventSpec& progress = *find_event(kDownloadProgress);
  const EventSpec& installs = *find_event(kInstallsChanged);
  OrderedJson record = download::progress_to_json({});
  OrderedJson unknown_state = record;
  unknown_state["state"] = "resting";
  OrderedJson negative = record;
  negative["totalBytes"] = -1;
  struct Case {
    const EventSpec& row;
    OrderedJson payload;
    std::string_view expected;
  };
  const std::vector<Case> cases = {
      {running, {{"game_id", 1}}, "are not the declared ones"},
      {running, {{"game_id", 1}, {"running", true}, {"pid", 5}}, "are not the declared ones"},
      {running, {{"running", true}, {"game_id", 1}}, "are not the declared ones"},
      {running, {{"game_id", "1"}, {"running", true}}, "\"game_id\" is not whole_number"},
      {running, {{"game_id", 1}, {"running", 1}}, "\"running\" is not boolean"},
      {progress, unknown_state, "\"state\" is not choice"},
      {progress, negative, "\"totalBytes\" is not whole_number"},
      {installs, OrderedJson::object(), "a payload where null is declared"},
      {running, nullptr, "not an object"},
  };
  for (const Case& c : cases) {
    const std::string mismatch = payload_mismatch(c.row, c.payload);
    EXPECT_NE(mismatch.find(c.expected), std::string::npos) << c.payload.dump() << ": " << mismatch;
  }
  EXPECT_EQ(payload_mismatch(running, {{"game_id", 1}, {"running", false}}), "");
  EXPECT_EQ(payload_mismatch(installs, nullptr), "");
}

}  // namespace
}  // namespace velkarune::events
