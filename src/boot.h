#pragma once
// The end of an ordinary start. The splash page checks for a launcher update and then calls
// splash_done, which waits for the account state, restores a remembered session, shows "main"
// (closing the hidden login window) or the login window, and closes the windows the start created
// but no longer needs, the splash window last. Its answer is that last close's.

#include "core/app.h"
#include "core/result.h"
#include "core/runtime.h"

namespace velkarune::ipc {
class Dispatcher;
}

namespace velkarune::boot {

Task<Result<void>> splash_done(App& app);

// Registers splash_done.
void register_commands(ipc::Dispatcher& dispatcher);

}  // namespace velkarune::boot
