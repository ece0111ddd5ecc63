// The updater against the fake release endpoint on 127.0.0.1 with real minisign signatures: the
// check, the download with its events, the signature check before the stand-in executable in a
// temporary folder is replaced, and the failures that must leave that file as it was.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <thread>

#include "core/logging.h"
#include "fake_updater.h"
#include "shell/updater_operations_internal.h"
#include "support/temp_dir.h"
#include "updater/updater.h"

namespace velkarune::updater {
namespace {

namespace fs = std::filesystem;
using testing::FakeUpdaterEndpoint;
using testing::MinisignTool;
using testing::read_text;
using testing::release_description;
using testing::TempDir;
using testing::write_text;
using Delivery = FakeUpdaterEndpoint::Delivery;

// What the executable holds before an update; the failure tests compare the file with it to show
// that nothing was replaced.
constexpr const char* kOldBuild = "#!/bin/sh\necho old build\n";

// Gives the same bytes on each call, so tests can compare files with a fresh result instead of
// keeping a copy. The script header has 25 bytes and the filler 300,000, so at 50,000 bytes a
// report the download spans several Progress events. The repeating alphabet makes most misplaced
// or lost pieces show up in a comparison.
std::string new_build() {
  std::string bytes = "#!/bin/sh\necho new build\n";
  for (int i = 0; i < 300'000; ++i) bytes.push_back(static_cast<char>('a' + i % 26));
  return bytes;
}

// Each test publishes a release on the local endpoint, lets an updater check for it, and passes
// the rid of the offer back to that updater to download or install. The outcome is then read from
// the result, the recorded events and the install folder. Keys, signatures and signed builds live
// in a second folder, so that the install folder can be compared entry by entry.
class UpdaterFlow : public ::testing::Test {
 protected:
  UpdaterFlow() : signer(keys.path()) {
    write_text(executable(), kOldBuild);
    ::chmod(executable().c_str(), 0755);
    write_text(keys / "new-build", new_build());
  }

  fs::path executable() const { return install / "VelkaruneLauncher"; }

  // Builds a new updater on each call, running as 2.0.1. With no endpoints given it asks the
  // fixture's own endpoint; tests pass a list to try refused or unreachable ones, and another key
  // to try one that doesn't verify.
  std::shared_ptr<Updater> updater(std::string pubkey, std::vector<std::string> endpoints = {}) {
    UpdaterOptions options;
    options.settings.endpoints =
        endpoints.empty() ? std::vector{endpoint.endpoint_url()} : std::move(endpoints);
    options.settings.pubkey = std::move(pubkey);
    options.current_version = "2.0.1";
    options.executable = executable();
    // Small against the 300,025 bytes of the new build, so that more than one Progress event is
    // reported.
    options.progress_bytes = 50'000;
    return make_updater(std::move(options), make_curl_update_transport());
  }
  // Uses the public half of the key that `publish` signs with, so that its releases verify.
  std::shared_ptr<Updater> updater() { return updater(signer.pubkey_setting()); }

  // Publishes version with the artefact and a signature of signed_bytes (the artefact by default).
  void publish(std::string version, std::string artefact, Delivery delivery = Delivery::WithLength,
               std::optional<std::string> signed_bytes = std::nullopt) {
    // The signed bytes go to a file of their own and may differ from the served artefact, which is
    // how a test gets a signature that names the right version but covers other content. This must
    // come before `artefact` is moved into the endpoint below.
    write_text(keys / "signed", signed_bytes.value_or(artefact));
    std::string signature = signer.signature_setting(keys / "signed", version);
    endpoint.set_artefact(std::move(artefact), delivery);
    endpoint.set_description(
        200, release_description(version, endpoint.artefact_url(), signature).dump());
  }

  // Runs a check that is expected to offer an update and returns its rid. It returns a value, so
  // it can't use the ASSERT macros; a missing offer is recorded as a failure and -1 is returned,
  // so the caller goes on with a rid that wasn't offered.
  std::int64_t offered_rid(Updater& u) {
    auto checked = u.check();
    EXPECT_TRUE(checked.ok()) << (checked ? "" : checked.error());
    EXPECT_TRUE(checked.ok() && checked->has_value());
    return checked.ok() && *checked ? (*checked)->rid : -1;
  }

  // Directory order is unspecified, so the result is only fit for direct comparison while one
  // entry is expected.
  std::vector<std::string> folder_names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(install.path()))
      names.push_back(entry.path().filename());
    return names;
  }

  // Checks both halves of a failed update: the executable's content is the old one, and nothing
  // else is left in its folder.
  void expect_old_build_untouched() const {
    EXPECT_EQ(read_text(executable()), kOldBuild);
    EXPECT_EQ(folder_names(),
              std::vector<std::string>{"VelkaruneLauncher"});  // no temporary behind
  }

  TempDir install;
  // Declared before `signer`, which the constructor builds from this folder's path.
  TempDir keys;
  MinisignTool signer;
  FakeUpdaterEndpoint endpoint;
  std::vector<OrderedJson> events;
  // Appends to `events` and never clears it, so a test that downloads more than once must empty
  // the list itself.
  DownloadEvents record = [this](const OrderedJson& event) { events.push_back(event); };
};

// Having no update to offer is a successful check with an empty value, not an error. The three
// ways to get there come first, then two versions that are offered.
TEST_F(UpdaterFlow, CheckOffersANewerVersionAndNothingForTheRunningOneOr204) {
  auto u = updater();
  // 204 is HTTP's "No Content": there is no description to parse, and the check must not treat the
  // empty body as broken JSON.
  endpoint.set_description(204, "");
  auto nothing = u->check();
  ASSERT_TRUE(nothing.ok()) << nothing.error();
  EXPECT_FALSE(nothing->has_value());

  publish("2.0.1", new_build());
  log::Capture capture;
  auto same = u->check();
  ASSERT_TRUE(same.ok()) << same.error();
  EXPECT_FALSE(same->has_value());
  EXPECT_TRUE(capture.contains(log::Level::Info, "the published version is the running one"));

  // A version that cannot be read is not offered, and the log says why.
  publish("2.0", new_build());
  auto unreadable = u->check();
  ASSERT_TRUE(unreadable.ok()) << unreadable.error();
  EXPECT_FALSE(unreadable->has_value());
  EXPECT_TRUE(capture.contains(log::Level::Info,
                               "the published version cannot be read, no update offered"));
  // The capture spans both checks. The line must come from the 2.0.1 check alone, which shows that
  // 2.0 was not treated as equal to the running version.
  int running_lines = 0;
  for (const auto& record : capture.records())
    running_lines += record.message == "the published version is the running one";
  EXPECT_EQ(running_lines, 1);

  // Starting from 0 requires the first rid to be positive, and each later offer by the same
  // updater must get a larger one.
  std::int64_t previous_rid = 0;
  // The second is a pre-release, yet still newer than 2.0.1 because its major version is higher.
  for (const char* version : {"2.0.2", "3.0.0-rc.1"}) {
    publish(version, new_build());
    auto offered = u->check();
    ASSERT_TRUE(offered.ok() && offered->has_value()) << version;
    // The shell's own conversion is used, so these are the fields as the page would get them from
    // an offer.
    OrderedJson metadata = shell::update_metadata(**offered);
    EXPECT_GT(metadata["rid"].get<std::int64_t>(), previous_rid);
    previous_rid = metadata["rid"];
    EXPECT_EQ(metadata["currentVersion"], "2.0.1");
    EXPECT_EQ(metadata["version"], version);
    EXPECT_EQ(metadata["date"], "2026-12-01T10:00:00Z");
    EXPECT_EQ(metadata["body"], "- Faster start\n- Fixed the tray menu");
    EXPECT_EQ(metadata["rawJson"]["platforms"]["linux-x86_64"]["url"], endpoint.artefact_url());
  }
}

// What the key signed names the version and platform; an offer that differs, or is no newer than
// the running build, is no update (with a WARN naming why) and nothing is downloaded.
TEST_F(UpdaterFlow, AnOfferItsSignatureDoesNotNameIsNoUpdate) {
  // A second key pair in its own folder, to produce signatures that are well formed but not made
  // with the configured key.
  MinisignTool stranger(keys / "stranger");
  const fs::path build = keys / "signed";
  write_text(build, new_build());
  const std::string honest =
      signer.sign(build, false, MinisignTool::release_comment("2.0.2", "linux-x86_64"));
  std::string edited = honest;  // the comment line changed to name another version
  // "version:2.0.2" has 13 characters and is replaced by text of the same length, so only the
  // version in the comment changes. The case below offers 9.9.9 as well, so the versions agree and
  // only the signature over the comment can give the edit away.
  edited.replace(edited.find("version:2.0.2"), 13, "version:9.9.9");
  struct Case {
    const char* what;
    const char* offered;
    std::string signature;
    const char* error;
  };
  // Each signature covers the same build, so what differs is the signed comment, the key or the
  // offered version. In the build metadata case the versions agree, but semantic versioning
  // ignores what follows the plus sign, so 2.0.1+build.7 ranks equal to 2.0.1 and is not newer.
  const Case cases[] = {
      {"an older signed build offered as newer", "9.9.9", signer.signature_setting(build, "1.9.0"),
       "the signature is for version 1.9.0, not for the offered 9.9.9"},
      {"an older build under its own version", "1.9.0", signer.signature_setting(build, "1.9.0"),
       "the signed version 1.9.0 is not newer than the running 2.0.1"},
      {"build metadata only", "2.0.1+build.7", signer.signature_setting(build, "2.0.1+build.7"),
       "is not newer than the running 2.0.1"},
      {"another platform's build", "2.0.2",
       signer.signature_setting(build, "2.0.2", "windows-x86_64"),
       "the signature is for platform windows-x86_64, not for linux-x86_64"},
      {"a comment that names nothing", "2.0.2",
       testing::to_base64(signer.sign(build, false, "timestamp:1797372905\tfile:build")),
       "names no version and platform"},
      {"a comment naming the version twice", "2.0.2",
       testing::to_base64(
           signer.sign(build, false, "version:2.0.2 platform:linux-x86_64 version:1.0.0")),
       "names no version and platform"},
      {"an edited comment", "9.9.9", testing::to_base64(edited),
       "the signature's trusted comment does not match its signature"},
      {"signed by another key", "2.0.2", stranger.signature_setting(build, "2.0.2"),
       "not with the configured key"},
      {"an empty signature", "2.0.2", "", "the release's signature is unreadable"},
  };
  // The artefact can be fetched throughout, so the count of zero requests below means that the
  // updater never asked for it.
  endpoint.set_artefact(new_build());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    endpoint.set_description(
        200, release_description(c.offered, endpoint.artefact_url(), c.signature).dump());
    log::Capture capture;
    auto checked = updater()->check();
    // The refusal is not an error for the caller: the check succeeds with no offer, and the reason
    // appears only in the log.
    ASSERT_TRUE(checked.ok()) << checked.error();
    EXPECT_FALSE(checked->has_value());
    bool warned = false;
    for (const auto& line : capture.records()) {
      if (line.level != log::Level::Warn ||
          line.message !=
              "the published release is not the one its signature names, no update "
              "offered")
        continue;
      // The message is the same for each refusal, so the `error` field has to show that the
      // expected rule caused it.
      for (const auto& field : line.fields)
        warned |= field.name == "error" && field.value.find(c.error) != std::string::npos;
    }
    EXPECT_TRUE(warned) << "no WARN naming: " << c.error;
  }
  EXPECT_EQ(endpoint.artefact_requests(), 0);
  expect_old_build_untouched();

  // The honest signature of the same build is offered.
  endpoint.set_description(
      200,
      release_description("2.0.2", endpoint.artefact_url(), testing::to_base64(honest)).dump());
  // With the build unchanged and only the signature honest, the update goes through, so the
  // refusals above were not caused by the build or the endpoint.
  auto u = updater();
  ASSERT_TRUE(u->download_and_install(offered_rid(*u), record).ok());
  EXPECT_EQ(read_text(executable()), new_build());
}

TEST_F(UpdaterFlow, CheckFailuresSayWhatWentWrong) {
  auto u = updater();
  struct Case {
    int status;
    std::string body;
    const char* error;
  };
  // The failures come from successive stages: the HTTP status, parsing the body, finding this
  // platform's entry, and the scheme of the artefact's URL.
  const Case cases[] = {
      {500, "oops", "answered HTTP 500"},
      {200, "{\"version\":", "not valid JSON"},
      {200, release_description("2.0.2", endpoint.artefact_url(), "c2ln", "windows-x86_64").dump(),
       "no build for linux-x86_64"},
      {200, release_description("2.0.2", "http://downloads.example.com/build", "c2ln").dump(),
       "updates travel over https only"},
  };
  for (const Case& c : cases) {
    endpoint.set_description(c.status, c.body);
    auto checked = u->check();
    ASSERT_FALSE(checked.ok()) << c.body;
    EXPECT_NE(checked.error().find(c.error), std::string::npos) << checked.error();
  }

  // Here it is the endpoint's own address that is plain http, where the last case above had an
  // https-only failure for the artefact's address.
  auto insecure = updater(signer.pubkey_setting(), {"http://updates.example.com/launcher/latest"});
  auto refused = insecure->check();
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("https only"), std::string::npos) << refused.error();

  // Nothing listens on a port just released; a later endpoint still answers.
  std::string closed;
  {
    FakeUpdaterEndpoint gone;
    // The URL is taken while this endpoint is alive; the end of the block destroys it and frees
    // its port.
    closed = gone.endpoint_url();
  }
  auto unreachable = updater(signer.pubkey_setting(), {closed})->check();
  ASSERT_FALSE(unreachable.ok());
  EXPECT_NE(unreachable.error().find("could not fetch the release description from " + closed),
            std::string::npos)
      << unreachable.error();
  publish("2.0.2", new_build());
  // The dead endpoint is listed first, so an offer can only come from moving on to the second one.
  auto fallback = updater(signer.pubkey_setting(), {closed, endpoint.endpoint_url()})->check();
  ASSERT_TRUE(fallback.ok()) << fallback.error();
  EXPECT_TRUE(fallback->has_value());
}

TEST_F(UpdaterFlow, DownloadAndInstallReportsEveryByteAndReplacesTheExecutable) {
  for (Delivery delivery : {Delivery::WithLength, Delivery::WithoutLength}) {
    SCOPED_TRACE(delivery == Delivery::WithLength ? "with Content-Length"
                                                  : "without Content-Length");
    // The first pass replaced the executable and filled `events`, so both are reset before the
    // second.
    write_text(executable(), kOldBuild);
    events.clear();
    publish("2.0.2", new_build(), delivery);
    auto u = updater();
    auto installed = u->download_and_install(offered_rid(*u), record);
    ASSERT_TRUE(installed.ok()) << installed.error();

    // Guards the `front` and `back` accesses below, and asks for at least Started, one Progress
    // and Finished.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front()["event"], "Started");
    // Without a Content-Length the size is unknown at the start, and `data` must then be an empty
    // object, not one with a zero or null length.
    if (delivery == Delivery::WithLength) {
      EXPECT_EQ(events.front()["data"], OrderedJson({{"contentLength", new_build().size()}}));
    } else {
      EXPECT_EQ(events.front()["data"], OrderedJson::object());
    }
    EXPECT_EQ(events.back(), OrderedJson({{"event", "Finished"}}));
    std::uint64_t sum = 0;
    // Leaves out the first and last events, which were checked above, so that all between them
    // must be Progress.
    for (std::size_t i = 1; i + 1 < events.size(); ++i) {
      EXPECT_EQ(events[i]["event"], "Progress");
      sum += events[i]["data"]["chunkLength"].get<std::uint64_t>();
    }
    EXPECT_GT(events.size(), 3u);  // more than one piece of 300 kB at 50 kB a report
    EXPECT_EQ(sum, new_build().size());

    EXPECT_EQ(read_text(executable()), new_build());
    struct stat info {};
    ASSERT_EQ(::stat(executable().c_str(), &info), 0);
    // The mask drops the file type and keeps the permission bits. The new file must have the 0755
    // that the constructor gave the old one, or the updated program might not start.
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    EXPECT_EQ(folder_names(), std::vector<std::string>{"VelkaruneLauncher"});
  }
}

// Builds the description by hand because `publish` has no parameter for the legacy form, which the
// last argument of `signature_setting` selects here.
TEST_F(UpdaterFlow, ALegacySignatureIsAcceptedToo) {
  write_text(keys / "signed", new_build());
  endpoint.set_artefact(new_build());
  endpoint.set_description(
      200,
      release_description("2.0.2", endpoint.artefact_url(),
                          signer.signature_setting(keys / "signed", "2.0.2", "linux-x86_64", true))
          .dump());
  auto u = updater();
  auto installed = u->download_and_install(offered_rid(*u), record);
  ASSERT_TRUE(installed.ok()) << installed.error();
  EXPECT_EQ(read_text(executable()), new_build());
}

TEST_F(UpdaterFlow, AFailedDownloadOrSignatureLeavesTheInstalledFileAsItWas) {
  struct Case {
    const char* what;
    // Run inside the loop and not when the table is built, because each call overwrites the one
    // release that the shared endpoint serves.
    std::function<void()> publish;
    const char* error;
    bool downloads;
  };
  // In the first case the signature still names 2.0.2, so the check offers the update and the
  // mismatch shows only once the file has arrived. The cut with a known length is noticed by the
  // transfer itself.
  const Case cases[] = {
      {"signature of other bytes",
       [&] { publish("2.0.2", new_build(), Delivery::WithLength, "other bytes"); },
       "the signature does not match the downloaded file", true},
      {"cut download", [&] { publish("2.0.2", new_build(), Delivery::Cut); }, "ended early", true},
      {"cut download without length",
       [&] {
         // Without a length the cut is only seen by the signature, which covers the whole build.
         publish("2.0.2", new_build().substr(0, 1000), Delivery::WithoutLength, new_build());
       },
       "the signature does not match", true},
      {"missing artefact",
       [&] {
         // Publishing first leaves a valid description and signature in place; only the artefact
         // is then replaced by a 404, so the offer succeeds and the download fails.
         publish("2.0.2", new_build());
         endpoint.set_artefact("", Delivery::WithLength, 404);
       },
       "answered HTTP 404", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.publish();
    auto u = updater();
    // The endpoint counts over all cases, so only the change since this point belongs to the
    // current one.
    const int requests_before = endpoint.artefact_requests();
    auto installed = u->download_and_install(offered_rid(*u), record);
    ASSERT_FALSE(installed.ok());
    EXPECT_NE(installed.error().find(c.error), std::string::npos) << installed.error();
    EXPECT_EQ(endpoint.artefact_requests() > requests_before, c.downloads);
    // As each failure leaves the old build in place, the next case can start without restoring it.
    expect_old_build_untouched();
  }
}

// The check still yields an offer and a rid, but the install must be refused before any request
// for the artefact and before a Started event. The error also has to name the setting that is
// needed.
TEST_F(UpdaterFlow, WithoutAUsableKeyTheCheckAnswersButNothingIsDownloaded) {
  publish("2.0.2", new_build());
  for (const char* pubkey : {"", "bm90IGEga2V5"}) {
    auto u = updater(pubkey);
    std::int64_t rid = offered_rid(*u);
    auto installed = u->download_and_install(rid, record);
    ASSERT_FALSE(installed.ok()) << pubkey;
    EXPECT_NE(installed.error().find("cannot verify updates"), std::string::npos)
        << installed.error();
    EXPECT_NE(installed.error().find("VELKARUNE_UPDATER_PUBKEY"), std::string::npos)
        << installed.error();
  }
  EXPECT_EQ(endpoint.artefact_requests(), 0);
  EXPECT_TRUE(events.empty());
  expect_old_build_untouched();
}

TEST_F(UpdaterFlow, DownloadStagesAndInstallFinishesWhileUnknownRidsAreRefused) {
  publish("2.0.2", new_build());
  auto u = updater();
  std::int64_t rid = offered_rid(*u);
  // A known rid is not enough to install: the build must first have been staged by `download`.
  auto not_downloaded = u->install(rid);
  ASSERT_FALSE(not_downloaded.ok());
  EXPECT_NE(not_downloaded.error().find("has not been downloaded"), std::string::npos);

  ASSERT_TRUE(u->download(rid, record).ok());
  // Downloading alone must leave the executable as it was; only `install` puts the new build in
  // its place.
  EXPECT_EQ(read_text(executable()), kOldBuild);
  // The staged, verified build is an open file without a name: nothing beside the executable to
  // swap.
  EXPECT_EQ(folder_names(), std::vector<std::string>{"VelkaruneLauncher"});
  ASSERT_TRUE(u->install(rid).ok());
  EXPECT_EQ(read_text(executable()), new_build());
  EXPECT_EQ(folder_names(), std::vector<std::string>{"VelkaruneLauncher"});

  // One rid lies just past the only offer made, the other is 0, below the positive rids that
  // checks hand out.
  for (std::int64_t unknown : {rid + 1, std::int64_t{0}}) {
    auto refused = u->download_and_install(unknown, record);
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().find("no offered update has the rid"), std::string::npos);
  }
}

// The inner block destroys the updater after a successful download without an install, and the
// staged build must vanish with it.
TEST_F(UpdaterFlow, AStagedBuildThatIsNeverInstalledGoesWithTheUpdater) {
  publish("2.0.2", new_build());
  {
    auto u = updater();
    ASSERT_TRUE(u->download(offered_rid(*u), record).ok());
  }
  expect_old_build_untouched();
}

TEST_F(UpdaterFlow, ACheckWaitingForItsAnswerEndsWhenCancelled) {
  // The endpoint holds back its answer, so the check can't finish by itself before it is
  // cancelled.
  endpoint.hold_description(true);
  auto u = updater();
  // Empty until the thread stores its result, and read only after the join, so it needs no lock.
  std::optional<Result<std::optional<OfferedUpdate>, std::string>> checked;
  std::thread checking([&] { checked.emplace(u->check()); });
  while (endpoint.description_requests() == 0) std::this_thread::yield();
  // Called from this thread once the request has reached the endpoint, so it interrupts a check
  // that is really waiting and not one yet to start.
  u->cancel();
  checking.join();
  // Released only after the join, so the check must have ended through the cancel and not through
  // a late answer.
  endpoint.hold_description(false);
  ASSERT_FALSE(checked->ok());
  EXPECT_EQ(checked->error(), "the update check was cancelled");
}

TEST_F(UpdaterFlow, ACancelledUpdaterDownloadsNothing) {
  publish("2.0.2", new_build());
  auto u = updater();
  std::int64_t rid = offered_rid(*u);
  // Nothing is running at this point, so the cancel has to last: the later install is refused
  // before it sends a request, although its rid was offered.
  u->cancel();
  auto installed = u->download_and_install(rid, record);
  ASSERT_FALSE(installed.ok());
  EXPECT_NE(installed.error().find("cancelled"), std::string::npos);
  EXPECT_EQ(endpoint.artefact_requests(), 0);
  expect_old_build_untouched();
}

}  // namespace
}  // namespace velkarune::updater
