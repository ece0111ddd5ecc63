#pragma once
// The command scan_install_path: how many bytes of a manifest an install folder already holds
// (sum_present_bytes of install_scan.h), for the install page. It needs no download service and
// starts no agent. The dispatcher has read "installPath" and "manifest" before the body runs.

namespace velkarune::ipc {
class Dispatcher;
}

namespace velkarune::download {

void register_scan_command(ipc::Dispatcher& dispatcher);

}  // namespace velkarune::download
