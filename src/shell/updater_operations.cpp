/*
 * Connects the page's updater calls to the blocking updater and turns its results into JSON
 * answers. A check hands the page a rid with each offer, and the page passes that rid back to
 * download or install it. Arguments are checked before a job is queued, so a malformed call is
 * refused at once. The jobs share one updater, whose cancel runs when the last operation holding
 * the guard is dropped.
 */
#include "shell/updater_operations.h"
#include "shell/updater_operations_internal.h"

#include "ipc/arg_readers.h"
#include "shell/bridge.h"
#include "shell/bridge_framework.h"

namespace velkarune::shell {

OrderedJson update_metadata(const updater::OfferedUpdate& update) {
  OrderedJson metadata = OrderedJson::object();
  metadata["rid"] = update.rid;
  metadata["currentVersion"] = update.current_version;
  metadata["version"] = update.release.version;
  // An absent date or body is sent as an explicit null, so both keys are present in every offer.
  metadata["date"] =
      update.release.pub_date ? OrderedJson(*update.release.pub_date) : OrderedJson(nullptr);
  metadata["body"] =
      update.release.notes ? OrderedJson(*update.release.notes) : OrderedJson(nullptr);
  metadata["rawJson"] = update.release.raw;
  return metadata;
}

void register_updater_operations(Bridge& bridge, std::shared_ptr<updater::Updater> updater,
                                 BackgroundRunner run_off_main) {
  // Held only by the operations: when the bridge drops them (the shell is going away), a running
  // download stops instead of keeping the exit waiting.
  struct CancelOnDrop {
    explicit CancelOnDrop(std::shared_ptr<updater::Updater> held) : updater(std::move(held)) {}
    CancelOnDrop(const CancelOnDrop&) = delete;
    CancelOnDrop& operator=(const CancelOnDrop&) = delete;
    ~CancelOnDrop() { updater->cancel(); }
    std::shared_ptr<updater::Updater> updater;
  };
  // Jobs must capture guard->updater, not guard. The updater then outlives the bridge's operations
  // while a job runs, yet the guard's destructor can still fire and cancel that job; a job holding
  // the guard would delay the cancel until it had finished.
  auto guard = std::make_shared<CancelOnDrop>(std::move(updater));
  auto reply = [](const Respond& respond, const Result<void, std::string>& result) {
    if (result)
      respond(true, OrderedJson(nullptr));
    else
      respond(false, OrderedJson(result.error()));
  };

  bridge.add_operation(
      "plugin:updater|check", [guard, run_off_main](const OperationCall&, Respond respond) {
        run_off_main([updater = guard->updater, respond = std::move(respond)] {
          // Three outcomes: a failure rejects with its text, no offer resolves with null, and an
          // offer resolves with its metadata.
          auto checked = updater->check();
          if (!checked)
            respond(false, OrderedJson(checked.error()));
          else
            respond(true, *checked ? update_metadata(**checked) : OrderedJson(nullptr));
        });
      });

  for (std::string op : {"download", "download_and_install"}) {
    bridge.add_operation("plugin:updater|" + op, [guard, run_off_main, reply, op, &bridge](
                                                     const OperationCall& call, Respond respond) {
      // A rid of the wrong type, such as "3" or 3.5, gets the same answer as a missing one.
      auto rid = call.args.find("rid");
      if (rid == call.args.end() || !rid->is_number_integer())
        return respond(false, OrderedJson(ipc::missing_args_text(op, "rid")));
      auto channel_arg = call.args.find("onEvent");
      auto channel =
          channel_arg == call.args.end() ? std::nullopt : ChannelSender::channel_id(*channel_arg);
      if (!channel) return respond(false, OrderedJson(ipc::missing_args_text(op, "onEvent")));
      auto sender = std::make_shared<ChannelSender>(bridge.channel(call.window, *channel));
      run_off_main([updater = guard->updater, respond = std::move(respond), reply, sender,
                    install = op != "download", rid = rid->get<std::int64_t>()] {
        // Capturing sender by reference is enough because events is used only during the blocking
        // call below.
        updater::DownloadEvents events = [&sender](const OrderedJson& event) {
          sender->send(event);
        };
        auto done =
            install ? updater->download_and_install(rid, events) : updater->download(rid, events);
        // The channel is ended before the answer goes out, on failure as well as on success.
        sender->end();
        reply(respond, done);
      });
    });
  }

  bridge.add_operation("plugin:updater|install", [guard, run_off_main, reply](
                                                     const OperationCall& call, Respond respond) {
    auto rid = call.args.find("rid");
    if (rid == call.args.end() || !rid->is_number_integer())
      return respond(false, OrderedJson(ipc::missing_args_text("install", "rid")));
    run_off_main([updater = guard->updater, respond = std::move(respond), reply,
                  rid = rid->get<std::int64_t>()] { reply(respond, updater->install(rid)); });
  });
}

}  // namespace velkarune::shell
