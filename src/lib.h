#pragma once
// The start-up routine of the launcher and its run-event handling.
//
// run: logging first, then the facilities in their order (single instance, shell open, the
// key-value stores, native dialogs, the updater, process exit and restart, start at login), the
// application context built on a thread with an 8 MiB stack, the application (runtime, state,
// stores, the GTK window shell, the dispatcher with every command), and the GTK event loop.
// When the loop is ready the five windows of the context are created in their order and then the
// set-up hook runs. An exit request (a page, the tray, the close behaviour, the last window
// closed) runs on_run_event, which stops the launcher's own agents (asked first, killed after a
// few seconds), and ends the process with the request's code.

namespace velkarune {

// Never returns; argv is kept for the single-instance hand-over and for a restart.
[[noreturn]] void run(int argc, char** argv);

}  // namespace velkarune
