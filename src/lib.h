#pragma once
// The start-up routine of the launcher and its run-event handling.
//
// run, in its phases (lib.cpp): the web painting and logging; the single-instance claim (a second
// start hands over and ends); the application context, built on a thread with an 8 MiB stack, and
// the display; the window shell with the App, the dispatcher with every command and the bridge's
// framework operations; the exit requests (signals too); then the GTK event loop, which first
// creates the five windows of the context in their order and runs the set-up hook (setup.cpp).
// An exit request (a page, the tray, the close behaviour, the last window closed) runs
// on_run_event, which stops the launcher's own agents (asked first, killed after a few seconds),
// and the process ends with the request's code or starts itself again.

namespace velkarune {

// Never returns; argv is kept for the single-instance hand-over and for a restart.
[[noreturn]] void run(int argc, char** argv);

}  // namespace velkarune
