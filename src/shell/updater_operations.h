#pragma once
// The pages' updater operations over the updater the launcher builds at start (updater/updater.h).

#include <functional>
#include <memory>

#include "updater/updater.h"

namespace velkarune::shell {

class Bridge;

// Runs a job away from the main thread.
using BackgroundRunner = std::function<void(std::function<void()>)>;

// "plugin:updater|check", "download", "download_and_install" and "install" over the updater. Each
// call runs its blocking part through run_off_main and answers exactly once; download events go to
// the page's channel ("onEvent"). When the bridge drops the operations, a running download is
// cancelled.
void register_updater_operations(Bridge& bridge, std::shared_ptr<updater::Updater> updater,
                                 BackgroundRunner run_off_main);

}  // namespace velkarune::shell
