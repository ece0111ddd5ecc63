#pragma once
// The steps behind lib.h, for lib.cpp and its tests only; other modules use lib.h.

#include <functional>
#include <string>

#include "core/app.h"
#include "core/result.h"
#include "lib.h"
#include "shell/app_context.h"
#include "shell/gtk_shell.h"

namespace velkarune {

// Runs build on a new thread with an 8 MiB stack and waits for it. Fails with "unable to create
// thread with 8MiB stack" when the thread cannot be made, and with a text saying that the context
// failed during creation when build ends abnormally.
Result<shell::ApplicationContext, std::string> build_context_on_large_stack(
    std::function<shell::ApplicationContext()> build);

enum class RunEvent { Ready, ExitRequested, Exit };

// The event loop's callback: on the exit request it stops the launcher's agents.
void on_run_event(App& app, RunEvent event);

// The order in which the start windows get their pages: the splash page first, alone in the web
// process; the login page once it has loaded; the child windows' pages when they are first opened,
// since their open command reloads them anyway and the boot flow closes them unused. The splash
// page is drawn without the compositor.
void order_start_pages(shell::GtkShellOptions& options);

}  // namespace velkarune
