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

#include <functional>
#include <optional>
#include <string>

#include "core/app.h"
#include "core/result.h"
#include "shell/app_context.h"
#include "shell/gtk_shell.h"

namespace velkarune {

// Never returns; argv is kept for the single-instance hand-over and for a restart.
[[noreturn]] void run(int argc, char** argv);

// Runs build on a new thread with an 8 MiB stack and waits for it. Fails with "unable to create
// thread with 8MiB stack" when the thread cannot be made, and with a text saying that the context
// failed during creation when build ends abnormally.
Result<shell::ApplicationContext, std::string> build_context_on_large_stack(
    std::function<shell::ApplicationContext()> build);

enum class RunEvent { Ready, ExitRequested, Exit };

// The event loop's callback: on the exit request it stops the launcher's agents.
void on_run_event(App& app, RunEvent event);

// Stops the launcher's own agent processes that are still running, in order and bounded, without
// waiting for the end of one that had to be killed (download::kill_orphan_agents).
void kill_orphan_agents();

// The order in which the start windows get their pages: the splash page first, alone in the web
// process; the login page once it has loaded; the child windows' pages when they are first opened,
// since their open command reloads them anyway and the boot flow closes them unused. The splash
// page is drawn without the compositor.
void order_start_pages(shell::GtkShellOptions& options);

}  // namespace velkarune
