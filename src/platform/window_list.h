#pragma once
// The top-level windows of the desktop with the process that owns each, the Linux counterpart of
// enumerating windows with their thread's process: the window manager's client list
// (_NET_CLIENT_LIST on the root window, else the root's children when no manager runs), each
// window's _NET_WM_PID and whether it is shown (mapped, or minimized by the window manager).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace velkarune::platform {

struct TopLevelWindow {
  std::uint32_t id = 0;
  std::optional<int> pid;  // none when the window does not say
  bool visible = false;
  bool operator==(const TopLevelWindow&) const = default;
};

class WindowList {
 public:
  virtual ~WindowList() = default;
  // The error is the display connection's failure.
  virtual Result<std::vector<TopLevelWindow>, std::string> top_level_windows() = 0;
};

// A connection to the X server named by DISPLAY (Xwayland on a Wayland desktop); fails when none
// answers. One connection per list, used by one thread at a time.
Result<std::unique_ptr<WindowList>, std::string> open_x11_window_list();

}  // namespace velkarune::platform
