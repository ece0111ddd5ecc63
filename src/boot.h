#pragma once
// The end of an ordinary start. The splash page checks for a launcher update and then calls
// splash_done, which waits for the account state, restores a remembered session, shows "main"
// (closing the hidden login window) or the login window, and closes the windows the start created
// but no longer needs, the splash window last. Its answer is that last close's.

namespace velkarune::ipc {
class Dispatcher;
}

namespace velkarune::boot {

// Registers splash_done.
void register_commands(ipc::Dispatcher& dispatcher);

}  // namespace velkarune::boot
