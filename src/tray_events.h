#pragma once
// What the tray icon and its menu do. The handlers run on the main thread, called by the tray.

#include <string_view>

#include "core/app.h"
#include "shell/shell.h"

namespace velkarune {

// A left click released on the icon restores "main".
void on_tray_icon_event(App& app, shell::TrayEvent event);
// "show" restores "main"; "quit" exits with code 0.
void on_tray_menu_event(App& app, std::string_view id);
// The tray host went (a panel that ended or crashed), or the first answer says there is none: a
// "main" hidden in the tray would be out of reach, so it comes back minimized, and a start into
// the tray brings "main" up minimized (bring_up_tray_start_without_host). A host that appears
// changes nothing at once; the next move to the tray hides again.
void on_tray_host_changed(App& app, bool present);

}  // namespace velkarune
