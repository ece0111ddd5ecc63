/*
 * Asks GDK for the size of one monitor and WebKitGTK for its version, keeping nothing between
 * calls.
 */
#include "platform/display_facts.h"

#include <fmt/format.h>
#include <gdk/gdk.h>
#include <webkit2/webkit2.h>

namespace velkarune::platform {

std::optional<ScreenSize> primary_screen_size() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::nullopt;
  // A display may name no primary monitor; the first one then stands in.
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0)
    monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return std::nullopt;
  GdkRectangle area{};
  gdk_monitor_get_geometry(monitor, &area);
  // The geometry is in logical pixels; the report gives device pixels.
  const int scale = gdk_monitor_get_scale_factor(monitor);
  // A 1280x720 logical area at scale 2 gives 2560x1440.
  return ScreenSize{area.width * scale, area.height * scale};
}

std::string webkit_version() {
  return fmt::format("{}.{}.{}", webkit_get_major_version(), webkit_get_minor_version(),
                     webkit_get_micro_version());
}

}  // namespace velkarune::platform
