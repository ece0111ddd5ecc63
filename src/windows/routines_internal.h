#pragma once
// The steps behind windows/routines.h, for windows/routines.cpp and its tests only;
// other modules use windows/routines.h.

#include "core/app.h"
#include "core/result.h"
#include "windows/routines.h"

namespace velkarune::windows {

// A close request of "main" (as if the user closed the window, so its hook runs); success when the
// window does not exist.
Result<void> close_main_window(App& app);

}  // namespace velkarune::windows
