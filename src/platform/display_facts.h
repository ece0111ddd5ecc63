#pragma once
// What the desktop tells about the display and the web engine: the primary monitor's size in
// pixels and the version of the WebKitGTK library the pages run in. Call on the main thread (GTK).

#include <optional>
#include <string>

namespace velkarune::platform {

struct ScreenSize {
  int width = 0;
  int height = 0;
  bool operator==(const ScreenSize&) const = default;
};

// None when no display is open (a launcher without windows, the tests).
std::optional<ScreenSize> primary_screen_size();

// "2.42.5": the running library's version.
std::string webkit_version();

}  // namespace velkarune::platform
