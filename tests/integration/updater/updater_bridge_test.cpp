// The updater operations through the real bridge (no window): the page's check, its
// download_and_install with a channel, and the answers and channel messages the page receives.
#include <glib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <thread>

#include "core/logging.h"
#include "fake_updater.h"
#include "shell/bridge.h"
#include "shell/bridge_framework.h"
#include "shell/updater_operations.h"
#include "support/temp_dir.h"
#include "updater/updater.h"

namespace velkarune::shell {
namespace {

using testing::FakeUpdaterEndpoint;
using testing::MinisignTool;
using testing::read_text;
using testing::release_description;
using testing::TempDir;
using testing::write_text;

// One record the bridge handed to the port, split into the callback id it is addressed to and its
// value. In these tests id 1 carries answers, 2 rejections and 9 the channel's messages, so one
// list can hold all three and the id tells them apart.
struct Delivery {
  std::int64_t callback;
  OrderedJson value;
};

// Keeps what the bridge delivers, read back from its records.
struct RecordingPort : BridgePort {
  std::vector<Delivery> delivered;
  // The record is a JSON array: element 0 is the callback id and element 1 the value. The first
  // two arguments are ignored, as the fixture loads a single page.
  void deliver(std::string_view, std::uint64_t, std::string record) override {
    OrderedJson parsed = OrderedJson::parse(record);
    delivered.push_back({parsed[0].get<std::int64_t>(), parsed[1]});
  }
};

class UpdaterBridge : public ::testing::Test {
 protected:
  // `signer` needs the folder of `keys`, and the options below need the endpoint's URL and the
  // signer's public key, so this setup leans on the order in which the members are declared.
  UpdaterBridge() : signer(keys.path()), bridge(std::make_unique<Bridge>(permissions())) {
    // This thread is the main thread: work posted from the download's thread waits for it.
    g_main_context_acquire(nullptr);
    write_text(install / "VelkaruneLauncher", "old build");
    // The size comes back in the first test: `contentLength` and the sum of the chunk lengths must
    // both be 200,000.
    write_text(keys / "build", std::string(200'000, 'n'));
    endpoint.set_artefact(read_text(keys / "build"));
    endpoint.set_description(200,
                             release_description("2.1.0", endpoint.artefact_url(),
                                                 signer.signature_setting(keys / "build", "2.1.0"))
                                 .dump());

    updater::UpdaterOptions options;
    options.settings.endpoints = {endpoint.endpoint_url()};
    options.settings.pubkey = signer.pubkey_setting();
    options.current_version = "2.0.1";
    options.executable = install / "VelkaruneLauncher";
    bridge->set_port(&port);
    // Each blocking job gets a thread of its own, which leaves this thread free to run the main
    // loop while `call` waits for the answer.
    register_updater_operations(
        *bridge, updater::make_updater(std::move(options), updater::make_curl_update_transport()),
        [this](std::function<void()> job) { jobs.emplace_back(std::move(job)); });
    // The key returned here goes into each message that `send` builds, and the label and number
    // are the ones it passes to `receive`.
    key = bridge->begin_load("splash", 1);
  }
  // The bridge goes first: that cancels a download still running, so the joins don't wait for it,
  // and `port`, declared after `bridge`, would otherwise be destroyed before it. The joins must
  // come before `jobs` is destroyed, because destroying a joinable thread ends the process.
  ~UpdaterBridge() override {
    bridge.reset();
    for (auto& job : jobs) job.join();
    // Runs what the joined jobs posted to the main context, without blocking, until nothing is
    // pending.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_main_context_release(nullptr);
  }

  // Touches no member, so the constructor's initialiser list can call it before the later members
  // exist.
  static PermissionTable permissions() {
    PermissionTable table;
    for (const char* op : {"plugin:updater|check", "plugin:updater|download_and_install"}) {
      table.allowed[op] = {CommandGrant{true, {"splash"}, {}}};
    }
    return table;
  }

  // Returns without waiting for an answer, which lets a test act while the operation is still
  // running.
  void send(const std::string& cmd, const OrderedJson& payload) {
    OrderedJson message = {
        {"key", key}, {"cmd", cmd}, {"callback", 1}, {"error", 2}, {"payload", payload}};
    bridge->receive("splash", 1, true, message.dump());
  }

  // Sends a call (answers to callback 1, rejections to 2) and runs the main loop until it is
  // answered.
  Delivery call(const std::string& cmd, const OrderedJson& payload) {
    send(cmd, payload);
    // Searches afresh on each use, since a delivery may grow the vector and invalidate an iterator
    // found earlier.
    auto answered = [&] {
      return std::find_if(port.delivered.begin(), port.delivered.end(),
                          [](const Delivery& d) { return d.callback == 1 || d.callback == 2; });
    };
    while (answered() == port.delivered.end()) g_main_context_iteration(nullptr, TRUE);
    Delivery answer = *answered();
    // Removed so that the next call doesn't take this answer for its own; channel messages stay in
    // the list for the test to look at.
    port.delivered.erase(answered());
    return answer;
  }

  TempDir install;
  // Must stay declared before `signer`, which is constructed from its path. The build to publish
  // is also kept here, so that `install` holds nothing but the executable.
  TempDir keys;
  MinisignTool signer;
  FakeUpdaterEndpoint endpoint;
  std::unique_ptr<Bridge> bridge;
  RecordingPort port;
  std::string key;
  std::vector<std::thread> jobs;  // the updater's blocking work, one thread a call
};

TEST_F(UpdaterBridge, ThePageChecksDownloadsAndInstallsWithOrderedChannelMessages) {
  Delivery offer = call("plugin:updater|check", OrderedJson::object());
  ASSERT_EQ(offer.callback, 1) << offer.value.dump();
  EXPECT_EQ(offer.value["version"], "2.1.0");
  EXPECT_EQ(offer.value["currentVersion"], "2.0.1");

  // The number after `__CHANNEL__:` is the id under which the download's events are delivered,
  // separate from the ids 1 and 2 of the call itself.
  Delivery done = call("plugin:updater|download_and_install",
                       {{"onEvent", "__CHANNEL__:9"}, {"rid", offer.value["rid"]}});
  ASSERT_EQ(done.callback, 1) << done.value.dump();
  EXPECT_EQ(done.value, nullptr);
  EXPECT_EQ(read_text(install / "VelkaruneLauncher"), std::string(200'000, 'n'));

  // The answer may arrive while channel messages are still queued, so the queue is emptied before
  // they are counted.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  ASSERT_GE(port.delivered.size(), 4u);  // Started, Progress..., Finished, end
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < port.delivered.size(); ++i) {
    const Delivery& d = port.delivered[i];
    EXPECT_EQ(d.callback, 9);
    EXPECT_EQ(d.value["index"], i);
    // The position decides the kind. With four deliveries, index 0 is Started, 1 Progress, 2
    // Finished and 3 the end marker; extra ones are further Progress messages between Started and
    // Finished.
    if (i + 1 == port.delivered.size()) {
      EXPECT_EQ(d.value["end"], true);
    } else if (i == 0) {
      EXPECT_EQ(d.value["message"],
                OrderedJson({{"event", "Started"}, {"data", {{"contentLength", 200'000}}}}));
    } else if (i + 2 == port.delivered.size()) {
      EXPECT_EQ(d.value["message"], OrderedJson({{"event", "Finished"}}));
    } else {
      EXPECT_EQ(d.value["message"]["event"], "Progress");
      sum += d.value["message"]["data"]["chunkLength"].get<std::uint64_t>();
    }
  }
  EXPECT_EQ(sum, 200'000u);
}

// The argument errors, the unknown rid and the failed check must all arrive on callback 2 with a
// string, and none of the install attempts may change the executable.
TEST_F(UpdaterBridge, BadArgumentsAndFailuresRejectWithAText) {
  Delivery no_rid = call("plugin:updater|download_and_install", {{"onEvent", "__CHANNEL__:9"}});
  EXPECT_EQ(no_rid.callback, 2);
  EXPECT_EQ(no_rid.value,
            "invalid args `rid` for command `download_and_install`: command download_and_install "
            "missing required key rid");
  Delivery no_channel = call("plugin:updater|download_and_install", {{"rid", 1}});
  EXPECT_EQ(no_channel.callback, 2);
  EXPECT_NE(no_channel.value.get<std::string>().find("missing required key onEvent"),
            std::string::npos);

  // No check has run in this test, so there is no offer that a rid could match.
  Delivery unknown =
      call("plugin:updater|download_and_install", {{"onEvent", "__CHANNEL__:9"}, {"rid", 42}});
  EXPECT_EQ(unknown.callback, 2);
  EXPECT_EQ(unknown.value, "no offered update has the rid 42");
  EXPECT_EQ(read_text(install / "VelkaruneLauncher"), "old build");

  // The request itself succeeds with status 200, so the rejection has to come from parsing the
  // body.
  endpoint.set_description(200, "{broken");
  Delivery failed = call("plugin:updater|check", OrderedJson::object());
  EXPECT_EQ(failed.callback, 2);
  EXPECT_NE(failed.value.get<std::string>().find("not valid JSON"), std::string::npos);
}

TEST_F(UpdaterBridge, ADownloadStillRunningWhenTheBridgeGoesIsCancelledAndLeavesNoTrace) {
  // The same build, but its delivery stalls, so the download is still under way when the bridge is
  // destroyed.
  endpoint.set_artefact(read_text(keys / "build"), FakeUpdaterEndpoint::Delivery::Stall);
  Delivery offer = call("plugin:updater|check", OrderedJson::object());
  ASSERT_EQ(offer.callback, 1);
  // `call` would wait here for an answer while the download stalls, so the message is only sent.
  // The loop below then waits until the request for the artefact has reached the endpoint.
  send("plugin:updater|download_and_install",
       {{"onEvent", "__CHANNEL__:9"}, {"rid", offer.value["rid"]}});
  while (endpoint.artefact_requests() == 0) std::this_thread::yield();

  // Has to exist before the bridge goes, or the failure's log record could be missed.
  log::Capture capture;
  bridge.reset();  // the shell is going away at exit
  // The download's thread must have finished before its log records and the folder are examined.
  for (auto& job : jobs) job.join();
  // Joining a thread twice throws, and the destructor joins whatever is still in this list.
  jobs.clear();
  // Given up at once, not after the stall limit.
  auto records = capture.records();
  auto failed = std::find_if(records.begin(), records.end(), [](const log::Record& r) {
    return r.message == "update download failed";
  });
  ASSERT_NE(failed, records.end());
  EXPECT_EQ(failed->fields.at(0).value, "the update download was cancelled");
  EXPECT_EQ(read_text(install / "VelkaruneLauncher"), "old build");
  // The single entry is the executable, so no partial download is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(install.path()), {}), 1);
}

}  // namespace
}  // namespace velkarune::shell
