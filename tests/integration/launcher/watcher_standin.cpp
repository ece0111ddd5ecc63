// watcher-standin: an org.kde.StatusNotifierWatcher on the session bus for the launcher's GUI
// tests. Prints each registered item's service name on its own line (flushed), so a script can find
// the launcher's tray item; ends on SIGINT or SIGTERM.

#include <cstdio>
#include <string_view>

#include <gio/gio.h>
#include <glib-unix.h>

namespace {

// Stands in for a desktop's tray watcher so that items find one to register with. main parses this
// XML into the interface description, exports the object with the two callbacks, and only then
// requests the bus name, so whoever sees the name can already call the object. From there the main
// loop delivers the calls until a signal quits it.
constexpr const char* kWatcherXml = R"xml(
  <node><interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
  </interface></node>)xml";

void on_method(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
               const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
               gpointer) {
  if (std::string_view(method) == "RegisterStatusNotifierItem") {
    const gchar* service = nullptr;
    // "&s" borrows the string from parameters, so it is not freed here and must not outlive them.
    g_variant_get(parameters, "(&s)", &service);
    // An item may register by path only; then its bus name is the caller's.
    std::printf("%s\n", service && service[0] != '/' ? service : sender);
    std::fflush(stdout);
  }
  // Both methods declare no output, so a null value answers either with an empty tuple; without a
  // reply the caller would wait for its timeout.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

// The answers are fixed: a host is reported though none need have registered, and the item list
// reads empty because registrations are printed, not stored.
GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                      const gchar* property, GError**, gpointer) {
  if (std::string_view(property) == "ProtocolVersion") return g_variant_new_int32(0);
  if (std::string_view(property) == "IsStatusNotifierHostRegistered")
    return g_variant_new_boolean(TRUE);
  return g_variant_new_strv(nullptr, 0);
}

}  // namespace

int main() {
  GError* error = nullptr;
  GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!connection) {
    std::fprintf(stderr, "watcher-standin: %s\n", error->message);
    return 1;
  }
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
  static const GDBusInterfaceVTable vtable = {on_method, on_property, nullptr, {}};
  g_dbus_connection_register_object(connection, "/StatusNotifierWatcher", node->interfaces[0],
                                    &vtable, nullptr, nullptr, nullptr);
  // Flag 4 means do not queue: if another watcher owns the name, the answer is 3 at once instead
  // of a place in line, and the program exits with 1.
  GVariant* reply = g_dbus_connection_call_sync(
      connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "RequestName", g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  // Stays 0 when the call itself fails, so that case takes the same exit as a refused name.
  guint32 answer = 0;
  if (reply) {
    g_variant_get(reply, "(u)", &answer);
    g_variant_unref(reply);
  }
  if (answer != 1) {  // DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER
    std::fprintf(stderr, "watcher-standin: could not own org.kde.StatusNotifierWatcher\n");
    return 1;
  }
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  // GLib runs this from the main loop, not inside the signal handler, so calling into the loop is
  // allowed.
  auto quit = +[](gpointer data) -> gboolean {
    g_main_loop_quit(static_cast<GMainLoop*>(data));
    return G_SOURCE_REMOVE;
  };
  g_unix_signal_add(SIGINT, quit, loop);
  g_unix_signal_add(SIGTERM, quit, loop);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  g_dbus_node_info_unref(node);
  g_object_unref(connection);
  return 0;
}
