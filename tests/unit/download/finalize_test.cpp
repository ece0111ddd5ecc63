/*
 * Runs finalize_install on finished downloads inside a real App over temporary folders and checks
 * what is left behind: the install record, the pending row, the files, the events sent and the
 * game's place in the finalizing set. FinalizeWorld wires up the service and marks the game as
 * finalizing; a test then seeds records and files, calls finalize, and reads the stores and events
 * back. Seeding has to come before finalize, which blocks until the work is done and its events
 * are out.
 */
#include "download/finalize.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/event_table.h"
#include "core/logging.h"
#include "download/engine_setup.h"
#include "download/progress_events.h"
#include "download/service.h"
#include "download/store.h"
#include "game/records_internal.h"
#include "support/app_fixture.h"
#include "support/run_task.h"
#include "support/temp_dir.h"
#include "support/zip_writer.h"

namespace velkarune::download {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

constexpr std::uint32_t kGame = 5;

// An App over a temporary data folder with a service whose finalizing set holds the game.
class FinalizeWorld : public testing::AppFixture {
 public:
  // The finalizing set is shared between this fixture and the orchestrator, so finalizing() sees
  // it when finalize_install takes the game out. The handle goes to the App's state last, once its
  // cell holds the service.
  FinalizeWorld() : AppFixture({.blocking_threads = 1}) {
    finalizing_ = std::make_shared<FinalizingGames>();
    finalizing_->games.insert(kGame);
    auto handle = make_download_service_handle(0);
    auto service = std::make_shared<DownloadService>();
    service->orchestrator = std::make_shared<Orchestrator>(
        Orchestrator{app(), nullptr, nullptr, finalizing_, handle->speed_limit});
    auto set = testing::run_task(
        runtime(), [](DownloadServiceHandle& h, std::shared_ptr<DownloadService> s) -> Task<bool> {
          // The initializer hands out the service built above instead of starting a real one. It
          // is a named local because its closure holds s, which the coroutine it starts reads; it
          // must live until the co_await is over.
          AsyncOnceCell<DownloadService>::Init init =
              [s]() -> Task<EngineResult<std::shared_ptr<DownloadService>>> { co_return s; };
          co_return (co_await h.cell.get_or_try_init(init)).ok();
        }(*handle, service));
    // Not an ASSERT, because googletest's fatal checks cannot be used in a constructor.
    EXPECT_TRUE(set);
    state().manage(handle);
  }
  const fs::path& folder() const { return games_.path(); }

  // Takes the download by value, so a test can go on using its own copy. When it returns, stores,
  // files and events can be checked without waiting.
  void finalize(ActiveDownload download) {
    testing::run_task(runtime(), [](App& app, ActiveDownload d) -> Task<bool> {
      co_await finalize_install(app, std::move(d));
      co_return true;
    }(app(), std::move(download)));
    main().run_sync([] {});  // the events queued on the main thread have been sent
  }

  // Progress events share one name and differ in their state, so the state is appended:
  // "download:progress" with state "extracting" becomes "download:progress:extracting". Other
  // events keep their bare name, which lets a test compare the whole sequence as plain strings.
  std::vector<std::string> event_names() {
    std::vector<std::string> names;
    for (const auto& e : shell().events())
      names.push_back(e.name + (e.name == events::kDownloadProgress
                                    ? ":" + e.payload["state"].get<std::string>()
                                    : ""));
    return names;
  }
  std::vector<shell::HeadlessShell::Event> events() { return shell().events(); }
  bool finalizing() const { return finalizing_->games.count(kGame) != 0; }

  // Stores the row a running download would have, so a test can see whether finalizing removes it.
  // The fatal check ends just this method when it fails; the calling test goes on.
  void add_pending_row(const ActiveDownload& download) {
    PendingDownload row;
    row.game_id = download.game_id;
    row.install_path = download.install_path;
    row.language = download.language;
    row.executable = download.executable;
    row.variant = download.variant;
    ASSERT_TRUE(put_pending_download(stores(), row).ok());
  }
  // Loads the rows afresh on each call and writes nothing back. It is false when the rows cannot
  // be loaded as well as when none belongs to the game.
  bool has_pending_row() {
    auto rows = load_pending_downloads(stores());
    return rows.ok() && take_pending_for_game(*rows, kGame).has_value();
  }

 private:
  TempDir games_;
  std::shared_ptr<FinalizingGames> finalizing_;
};

// A live or PTR download without archives or PTR fields; tests add those themselves. The byte and
// file totals come back in the progress events.
ActiveDownload finished_download(const fs::path& install,
                                 game::GameVariant variant = game::GameVariant::Live) {
  ActiveDownload download;
  download.game_id = kGame;
  download.variant = variant;
  download.install_path = install.string();
  download.language = "deDE";
  download.executable = "Game.exe";
  download.total_bytes = 123456;
  download.total_files = 4;
  return download;
}

TEST(FinalizeInstall, FirstLiveInstallWritesDefaultsAndSweepsMeta4Leftovers) {
  FinalizeWorld world;
  const fs::path install = world.folder() / "Game";
  // 40 hexadecimal digits in mixed letter case, to show that both cases are accepted in the name.
  const std::string hex40 = "0123456789abcdefABCDEF0123456789abcdef01";
  // The first name alone has the swept form: 40 hex digits and a lower-case ".meta4". The others
  // each miss it by one trait: too short a name, an upper-case ending, or a longer ending. The
  // copy in "sub" written below has the right name but lies a level deeper, and the sweep covers
  // the install folder itself only.
  for (const std::string& name :
       {hex40 + ".meta4", std::string("short.meta4"), hex40 + ".META4", hex40 + ".meta4x"}) {
    write_text(install / name, "x");
  }
  write_text(install / "sub" / (hex40 + ".meta4"), "x");
  auto download = finished_download(install);
  world.add_pending_row(download);

  log::Capture capture;
  world.finalize(download);

  auto record = game::get_install_record(world.app().stores, kGame);
  ASSERT_TRUE(record.has_value());
  game::GameInstall expected;
  expected.install_path = install.string();
  expected.executable = "Game.exe";
  expected.language = "deDE";
  EXPECT_EQ(
      *record,
      expected);  // data_version 1, last_played 0, no autologin change, no extra args, ptr null
  EXPECT_FALSE(world.has_pending_row());
  EXPECT_FALSE(world.finalizing());

  // The order matters to listeners: the record is announced as changed before the download is
  // reported completed.
  EXPECT_EQ(world.event_names(),
            (std::vector<std::string>{"download:progress:extracting", "installs:changed",
                                      "download:progress:completed"}));
  auto events = world.events();
  // Compares the payload as text, so the order of the keys is checked along with the values. The
  // download is over by now, hence completed bytes equal total bytes and scanned files equal total
  // files.
  EXPECT_EQ(
      dump_ordered(events[0].payload),
      R"({"gameId":5,"state":"extracting","completedBytes":123456,"totalBytes":123456,"downloadSpeed":0,)"
      R"("activeChunks":0,"scannedFiles":4,"totalFiles":4,"error":null})");
  EXPECT_TRUE(events[1].payload.is_null());
  EXPECT_EQ(events[2].payload["completedBytes"], 123456);
  EXPECT_TRUE(capture.contains(log::Level::Info, "install finalized"));

  EXPECT_FALSE(fs::exists(install / (hex40 + ".meta4")));
  EXPECT_TRUE(fs::exists(install / "short.meta4"));
  EXPECT_TRUE(fs::exists(install / (hex40 + ".META4")));
  EXPECT_TRUE(fs::exists(install / (hex40 + ".meta4x")));
  EXPECT_TRUE(fs::exists(install / "sub" / (hex40 + ".meta4")));
}

// A reinstall replaces the path, the executable and the language, and leaves the rest of the
// record alone, the PTR part included. No pending row is added here, and finalizing still
// completes without one.
TEST(FinalizeInstall, LiveReinstallKeepsThePlayersFieldsAndExtractsArchives) {
  FinalizeWorld world;
  const fs::path install = world.folder() / "New";
  game::GameInstall old;
  old.install_path = "/old";
  old.executable = "Old.exe";
  old.language = "enUS";
  old.last_played = 99;
  old.data_version = 3;
  old.disable_autologin = true;
  old.extra_args = "-console";
  old.ptr = game::GamePtrInstall{
      .executable = "Ptr.exe", .subfolder = "_ptr_", .version = "1", .language = "frFR"};
  ASSERT_TRUE(game::put_install_record(world.app().stores, kGame, old).ok());
  test::ZipArchiveSpec spec;
  spec.entries = {{.name = "inner.txt", .data = "inside"}};
  write_text(install / "Data" / "pack.zip", test::build_zip(spec));
  auto download = finished_download(install);
  download.zip_files = {"Data/pack.zip"};

  world.finalize(download);

  // Starting from a copy of the old record means that any field changed beyond the three below
  // fails the comparison, such as last_played 99 or data_version 3.
  game::GameInstall expected = old;
  expected.install_path = install.string();
  expected.executable = "Game.exe";
  expected.language = "deDE";
  EXPECT_EQ(game::get_install_record(world.app().stores, kGame), expected);
  EXPECT_EQ(read_text(install / "Data" / "inner.txt"), "inside");
  EXPECT_FALSE(fs::exists(install / "Data" / "pack.zip"));
  EXPECT_EQ(world.event_names().back(), "download:progress:completed");
}

TEST(FinalizeInstall, PtrSubRecordDefaultsAndItsOwnLanguage) {
  struct Case {
    const char* what;
    std::optional<game::GamePtrInstall> existing;
    std::optional<std::string> subfolder;
    std::optional<std::string> version;
    game::GamePtrInstall expected;
  };
  // Executable, subfolder and version come from the download, with "_ptr_" and an empty version as
  // defaults, so in the third case the old "_x_" and "1" are overwritten, not kept. Last played
  // time, autologin setting and extra arguments carry over from the existing sub-record. Its
  // language carries over too, unless it is empty; then the download's "deDE" is used.
  const std::vector<Case> cases = {
      {"first PTR install",
       std::nullopt,
       std::nullopt,
       std::nullopt,
       {.executable = "Game.exe", .subfolder = "_ptr_", .version = "", .language = "deDE"}},
      {"named subfolder and version",
       std::nullopt,
       "_beta_",
       "3.4",
       {.executable = "Game.exe", .subfolder = "_beta_", .version = "3.4", .language = "deDE"}},
      {"existing language kept",
       game::GamePtrInstall{.executable = "Old.exe",
                            .subfolder = "_x_",
                            .version = "1",
                            .last_played = 7,
                            .language = "frFR",
                            .disable_autologin = true,
                            .extra_args = "-a"},
       std::nullopt,
       std::nullopt,
       {.executable = "Game.exe",
        .subfolder = "_ptr_",
        .version = "",
        .last_played = 7,
        .language = "frFR",
        .disable_autologin = true,
        .extra_args = "-a"}},
      {"existing empty language replaced",
       game::GamePtrInstall{.executable = "Old.exe", .last_played = 8, .language = ""},
       std::nullopt,
       std::nullopt,
       {.executable = "Game.exe",
        .subfolder = "_ptr_",
        .version = "",
        .last_played = 8,
        .language = "deDE"}},
  };
  // Each case gets a world of its own, so no record or event from the case before can leak into
  // the comparison.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FinalizeWorld world;
    game::GameInstall live;
    live.install_path = (world.folder() / "Game").string();
    live.executable = "Live.exe";
    live.language = "enUS";
    live.last_played = 11;
    live.ptr = c.existing;
    // The live record has to be there first: without one, finalizing a PTR download fails, as the
    // first failure case further down shows.
    ASSERT_TRUE(game::put_install_record(world.app().stores, kGame, live).ok());
    // The folder on disk is "_ptr_" in each case, even where the expected subfolder is "_beta_":
    // the record takes the download's ptr_subfolder and does not derive it from the install path.
    const fs::path ptr_folder = world.folder() / "Game" / "_ptr_";
    auto download = finished_download(ptr_folder, game::GameVariant::Ptr);
    download.ptr_subfolder = c.subfolder;
    download.ptr_version = c.version;

    world.finalize(download);

    // The live part must come out untouched, so its executable stays "Live.exe" and its path stays
    // the parent folder although the download says otherwise.
    game::GameInstall expected = live;
    expected.ptr = c.expected;
    EXPECT_EQ(game::get_install_record(world.app().stores, kGame), expected);
    // The client's configuration gets the download's language whatever the record keeps.
    EXPECT_NE(read_text(ptr_folder / "WTF" / "Config.wtf").find("deDE"), std::string::npos);
    EXPECT_EQ(world.event_names().back(), "download:progress:completed");
  }
}

TEST(FinalizeInstall, FailuresSendTheDisplayTextAndKeepThePendingRow) {
  struct Case {
    const char* what;
    game::GameVariant variant;
    std::string archive;  // written as Data/pack.zip when not empty
    std::string error;    // "{dir}" stands for the install folder
  };
  // The first case fails when the record is written, the second while unpacking. The texts carry
  // the error's kind in front, such as "internal: ", which the plain error text does not have.
  const std::vector<Case> cases = {
      {"PTR without live record", game::GameVariant::Ptr, "",
       "invalid input: set_ptr: no live install for game 5 \u2014 PTR cannot exist without a "
       "parent"},
      {"broken archive", game::GameVariant::Live, "not a zip archive, only some text",
       "internal: read {dir}/Data/pack.zip: Not a zip archive"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FinalizeWorld world;
    const fs::path install = world.folder() / "Game";
    fs::create_directories(install);
    auto download = finished_download(install, c.variant);
    if (!c.archive.empty()) {
      write_text(install / "Data" / "pack.zip", c.archive);
      download.zip_files = {"Data/pack.zip"};
    }
    world.add_pending_row(download);
    log::Capture capture;

    world.finalize(download);

    std::string error = c.error;
    if (auto at = error.find("{dir}"); at != std::string::npos)
      error.replace(at, 5, install.string());
    // No "installs:changed" is sent, since no record was written.
    EXPECT_EQ(world.event_names(), (std::vector<std::string>{"download:progress:extracting",
                                                             "download:progress:failed"}));
    auto failed = world.events().back().payload;
    // The failed event carries the error text and zeroes its counts, even though the download's
    // totals were known and the extracting event had reported them.
    EXPECT_EQ(failed["error"], error);
    EXPECT_EQ(failed["completedBytes"], 0);
    EXPECT_EQ(failed["totalFiles"], 0);
    EXPECT_TRUE(capture.contains(log::Level::Error, "finalize_install failed: " + error));
    EXPECT_FALSE(game::get_install_record(world.app().stores, kGame).has_value());
    // The pending row outlives the failure, while the game still leaves the finalizing set; if it
    // stayed there, it would count as being finalized for good.
    EXPECT_TRUE(world.has_pending_row());
    EXPECT_FALSE(world.finalizing());
    if (!c.archive.empty()) {
      EXPECT_TRUE(fs::exists(install / "Data" / "pack.zip"));
    }
  }
}

// A text that is already an error key is sent bare, even when it is wrapped in an internal error:
// "download.error.retry_failed" gets no "internal: " in front. Other texts do get their kind, so
// "copy x: CRC error" becomes "internal: copy x: CRC error", and an AppError handed on keeps its
// own kind, "storage: ".
TEST(FailureEventText, ErrorKeysTravelAsTheyStand) {
  EXPECT_EQ(failure_event_text(EngineError::internal("download.error.retry_failed")),
            "download.error.retry_failed");
  EXPECT_EQ(
      failure_event_text(EngineError::of(DownloadError::with_raw(DownloadErrorCode::Network, "x"))),
      "download.error.network|raw=x");
  EXPECT_EQ(failure_event_text(EngineError::internal("copy x: CRC error")),
            "internal: copy x: CRC error");
  EXPECT_EQ(failure_event_text(EngineError::handed(AppError::storage("save installs store: full"))),
            "storage: save installs store: full");
}

}  // namespace
}  // namespace velkarune::download
