#include "shell/window_system.h"
#include "shell/window_system_internal.h"

#include <charconv>
#include <string>

#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include "core/paths.h"

namespace velkarune::shell {

void adopt_desktop_identity() {
  // GTK names a Wayland toplevel's app id and the X11 WM_CLASS instance after the program name,
  // and the class after the program class.
  g_set_prgname(kAppIdentifier);
  gdk_set_program_class(kAppIdentifier);
}

bool on_wayland(GtkWidget* widget) {
#ifdef GDK_WINDOWING_WAYLAND
  return GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(widget));
#else
  (void)widget;
  return false;
#endif
}

void announce_own_frame(GtkWidget* window) {
#ifdef GDK_WINDOWING_WAYLAND
  GdkWindow* surface = gtk_widget_get_window(window);
  if (surface && GDK_IS_WAYLAND_WINDOW(surface)) gdk_wayland_window_announce_csd(surface);
#else
  (void)window;
#endif
}

void open_over_parent(GtkWindow* child) {
#ifdef GDK_WINDOWING_WAYLAND
  GtkWidget* widget = GTK_WIDGET(child);
  GdkWindow* surface = gtk_widget_get_window(widget);
  if (!surface || !GDK_IS_WAYLAND_WINDOW(surface)) return;
  static const char* const kAnnounced = "velkarune-opens-over-parent";
  if (g_object_get_data(G_OBJECT(widget), kAnnounced)) return;
  g_object_set_data(G_OBJECT(widget), kAnnounced, GINT_TO_POINTER(1));
  // Mutter reads the hint as each map creates the surface anew, and places the window then.
  auto as_dialog = +[](GtkWidget* window, gpointer) {
    if (GdkWindow* s = gtk_widget_get_window(window)) gdk_window_set_modal_hint(s, TRUE);
  };
  auto as_plain_window = +[](GtkWidget* window, GdkEvent*, gpointer) -> gboolean {
    GdkWindow* s = gtk_widget_get_window(window);
    if (s && gdk_window_get_modal_hint(s)) gdk_window_set_modal_hint(s, FALSE);
    return FALSE;
  };
  if (!gtk_widget_get_mapped(widget)) as_dialog(widget, nullptr);
  g_signal_connect(widget, "unmap", G_CALLBACK(as_dialog), nullptr);
  g_signal_connect(widget, "focus-in-event", G_CALLBACK(as_plain_window), nullptr);
#else
  (void)child;
#endif
}

std::optional<std::uint32_t> startup_id_time(std::string_view startup_id) {
  const std::size_t at = startup_id.rfind("_TIME");
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view digits = startup_id.substr(at + 5);
  std::uint32_t time = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), time);
  if (error != std::errc() || end != digits.data() + digits.size() || time == GDK_CURRENT_TIME)
    return std::nullopt;
  return time;
}

std::string_view wayland_activation_token(const Activation& activation) {
  return activation.xdg_token.empty() ? activation.startup_id : activation.xdg_token;
}

std::optional<std::uint32_t> x11_user_time(const Activation& activation) {
  if (auto time = startup_id_time(activation.startup_id)) return time;
  return startup_id_time(activation.xdg_token);
}

void present_window(GtkWindow* window, const Activation& activation) {
  guint32 time = gtk_get_current_event_time();
#ifdef GDK_WINDOWING_WAYLAND
  if (on_wayland(GTK_WIDGET(window))) {
    // GTK's activation request takes the display's pending token; without one it asks the
    // compositor for a token of its own, which compositors refuse outside a fresh input event.
    if (const std::string token(wayland_activation_token(activation)); !token.empty()) {
      gdk_wayland_display_set_startup_notification_id(gtk_widget_get_display(GTK_WIDGET(window)),
                                                      token.c_str());
    }
    gtk_window_present_with_time(window, time);
    return;
  }
#endif
  if (auto user_time = x11_user_time(activation); user_time && time == GDK_CURRENT_TIME)
    time = *user_time;
  gtk_window_present_with_time(window, time);
}

}  // namespace velkarune::shell
