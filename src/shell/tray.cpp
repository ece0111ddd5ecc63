/*
 * Exports a tray icon and its menu as two D-Bus objects and connects them to the caller's
 * handlers. create converts the icon, registers both objects and asks for a bus name; once that
 * name is acquired, a watch on the StatusNotifierWatcher starts, and whenever that service appears
 * the item registers with it. Hosts read properties and menu entries through the vtable functions,
 * and their clicks arrive as method calls that reach the icon or menu handler after the reply. The
 * callbacks hold a raw pointer to the State, so it must stay at one address until destroy has
 * removed them.
 */
#include "shell/tray.h"

#include <unistd.h>

#include <atomic>
#include <utility>

#include <gio/gio.h>

#include <fmt/format.h>

#include "core/logging.h"

namespace velkarune::shell {
namespace {

constexpr std::string_view kTarget = "velkarune_launcher_lib::shell::tray";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";

// GDBus takes the argument and property types from this XML and rejects calls that do not match.
// The format strings in item_method and menu_method and the value types in the property functions
// must therefore change together with it.
constexpr const char* kIntrospection = R"xml(
<node>
  <interface name="org.kde.StatusNotifierItem">
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <method name="ProvideXdgActivationToken"><arg name="token" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
  </interface>
  <interface name="com.canonical.dbusmenu">
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/><arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/><arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/><arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/><arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/><arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/><arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/><arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/><arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/><arg name="updatesNeeded" type="ai" direction="out"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated"><arg type="a(ia{sv})"/><arg type="a(ias)"/></signal>
    <signal name="LayoutUpdated"><arg name="revision" type="u"/><arg name="parent" type="i"/></signal>
    <signal name="ItemActivationRequested"><arg name="id" type="i"/><arg name="timestamp" type="u"/></signal>
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
  </interface>
</node>)xml";

// Part of the bus name, so that several trays in one process, which share a pid, get different
// names. Atomic, so two threads creating trays cannot draw the same number.
std::atomic<unsigned> next_item_number{1};

}  // namespace

// Everything the D-Bus callbacks work on. A null connection means there is nothing to take down,
// either because none was made yet or because destroy has already run.
struct StatusNotifierTray::State {
  GDBusConnection* connection = nullptr;
  GDBusNodeInfo* introspection = nullptr;
  std::string bus_name;
  // GLib never hands out 0 for these ids, so 0 means "not set up" and tells destroy what to skip.
  guint owner_id = 0;
  guint item_registration = 0;
  guint menu_registration = 0;
  guint watcher_watch = 0;
  // Keeps the log to one warning per absence; watcher_appeared clears it again.
  bool watcher_missing_logged = false;
  bool host_present = false;
  bool host_known = false;  // the bus has answered whether a watcher is there
  HostHandler on_host;
  TrayDefinition definition;
  // Kept even when the pixel data was refused, but sent only together with a non-empty icon_argb.
  int icon_width = 0;
  int icon_height = 0;
  std::string icon_argb;  // ARGB32 in network byte order, as the item's pixmaps carry it
  IconHandler on_icon;
  MenuHandler on_menu;
  std::string activation_token;  // the host's, for the Activate that follows it

  // dbusmenu ids: 0 is the root, item i of the definition has id i + 1.
  const TrayMenuItem* item(gint32 id) const {
    // The id comes from the bus and may be anything. With three menu items, 1 to 3 are valid and 3
    // gives index 2, while 0, 4 and negative ids give null; negatives are caught before the cast
    // would turn them into huge numbers.
    if (id < 1 || static_cast<std::size_t>(id) > definition.menu.size()) return nullptr;
    return &definition.menu[static_cast<std::size_t>(id - 1)];
  }
};

namespace {

using State = StatusNotifierTray::State;

// Builds a list with one picture, or an empty list when there is no usable icon. The value is made
// afresh on each read, and its floating reference passes to whoever consumes it.
GVariant* pixmaps(const State& state) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
  if (!state.icon_argb.empty()) {
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, state.icon_argb.data(),
                                                state.icon_argb.size(), 1);
    // The "@" in the format inserts the byte array as a finished value and takes over its floating
    // reference, so bytes needs no unref here.
    g_variant_builder_add(&builder, "(ii@ay)", state.icon_width, state.icon_height, bytes);
  }
  return g_variant_builder_end(&builder);
}

GVariant* empty_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

// Answers a host's property read from the current definition. Null stands for an unknown name,
// which item_get_property turns into a D-Bus error.
GVariant* item_property(const State& state, const gchar* name) {
  const std::string_view property = name;
  if (property == "Category") return g_variant_new_string("ApplicationStatus");
  if (property == "Id") return g_variant_new_string(state.definition.id.c_str());
  if (property == "Title") return g_variant_new_string(state.definition.tooltip.c_str());
  if (property == "Status") return g_variant_new_string("Active");
  if (property == "WindowId") return g_variant_new_int32(0);
  // Empty icon names leave the picture to IconPixmap.
  if (property == "IconName" || property == "OverlayIconName" || property == "AttentionIconName" ||
      property == "AttentionMovieName") {
    return g_variant_new_string("");
  }
  if (property == "IconPixmap") return pixmaps(state);
  if (property == "OverlayIconPixmap" || property == "AttentionIconPixmap") return empty_pixmaps();
  if (property == "ToolTip") {
    // The fields are icon name, pictures, title and description; only the title is filled.
    return g_variant_new("(s@a(iiay)ss)", "", empty_pixmaps(), state.definition.tooltip.c_str(),
                         "");
  }
  // FALSE tells the host that the item has an activation of its own, so a plain click can arrive
  // as Activate and need not open the menu.
  if (property == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (property == "Menu") return g_variant_new_object_path(StatusNotifierTray::kMenuPath.data());
  return nullptr;
}

GVariant* menu_property(const gchar* name) {
  const std::string_view property = name;
  if (property == "Version") return g_variant_new_uint32(3);
  if (property == "TextDirection") return g_variant_new_string("ltr");
  if (property == "Status") return g_variant_new_string("normal");
  if (property == "IconThemePath") return g_variant_new_strv(nullptr, 0);
  return nullptr;
}

// dbusmenu labels mark mnemonics with "_"; a literal underscore is written twice.
std::string menu_label(std::string_view text) {
  // "save_all" becomes "save__all", so the host shows one underscore and does not make "a" the
  // mnemonic.
  std::string label;
  for (char c : text) {
    label += c;
    if (c == '_') label += '_';
  }
  return label;
}

// Builds the property dictionary of one entry. An unknown id gives an empty dictionary, not an
// error, so callers test known_entry first.
GVariant* entry_properties(const State& state, gint32 id) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
  if (id == 0) {
    // Marks the root as having children, so that the host asks for them and shows them as a menu.
    g_variant_builder_add(&builder, "{sv}", "children-display", g_variant_new_string("submenu"));
  } else if (const TrayMenuItem* item = state.item(id)) {
    g_variant_builder_add(&builder, "{sv}", "label",
                          g_variant_new_string(menu_label(item->text).c_str()));
    g_variant_builder_add(&builder, "{sv}", "enabled", g_variant_new_boolean(TRUE));
    g_variant_builder_add(&builder, "{sv}", "visible", g_variant_new_boolean(TRUE));
  }
  return g_variant_builder_end(&builder);
}

// Builds an entry and its children in the nested form GetLayout returns. Only the root has
// children, so one level is the whole menu: depth 0 gives the bare entry, while 1 and -1 (no
// limit) give the same full result.
GVariant* layout(const State& state, gint32 id, gint32 depth) {
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  if (id == 0 && depth != 0) {
    for (std::size_t i = 0; i < state.definition.menu.size(); ++i) {
      // Each child is wrapped in a variant, as the "av" type demands; depth 0 ends the recursion.
      g_variant_builder_add(&children, "v", layout(state, static_cast<gint32>(i + 1), 0));
    }
  }
  return g_variant_new("(i@a{sv}av)", id, entry_properties(state, id), &children);
}

// The root counts as known although item() gives null for it, as it has no TrayMenuItem.
bool known_entry(const State& state, gint32 id) { return id == 0 || state.item(id) != nullptr; }

void return_unknown_entry(GDBusMethodInvocation* invocation, gint32 id) {
  g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                        "unknown menu entry %d", id);
}

// A click: the handler runs after the reply has gone out, so it may take its time or destroy the
// tray.
void menu_event(State& state, gint32 id, const gchar* event) {
  // Hosts also report events such as hovering or opening, which need no action here.
  if (std::string_view(event) != "clicked") return;
  if (const TrayMenuItem* item = state.item(id); item && state.on_menu) {
    // Both the id and the handler are copied first: destroying the tray clears the definition the
    // item points into and the stored function, which would otherwise be in the middle of its own
    // call.
    std::string chosen = item->id;
    auto handler = state.on_menu;
    handler(chosen);
  }
}

void item_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                 GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto& state = *static_cast<State*>(data);
  const std::string_view name = method;
  if (name == "ProvideXdgActivationToken") {
    // A Wayland host hands over the token of the click just before it calls Activate.
    const gchar* token = nullptr;
    g_variant_get(parameters, "(&s)", &token);
    // Copied at once, since token only borrows memory from parameters. It stays in the State until
    // take_activation_token collects it or a newer one replaces it.
    state.activation_token = token;
    g_dbus_method_invocation_return_value(invocation, nullptr);
    return;
  }
  // Answered even when no handler is set, since the host would otherwise wait for its call to time
  // out.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (!state.on_icon) return;
  auto handler = state.on_icon;  // the handler may destroy the tray
  if (name == "Activate") {
    handler(TrayEvent::Activate);
  } else if (name == "SecondaryActivate") {
    handler(TrayEvent::SecondaryActivate);
  } else {
    handler(TrayEvent::Other);  // ContextMenu, Scroll: the host shows the menu itself
  }
}

GVariant* item_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                            const gchar* property, GError** error, gpointer data) {
  GVariant* value = item_property(*static_cast<State*>(data), property);
  // GDBus expects an error to be set whenever a property getter returns null.
  if (!value)
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
  return value;
}

void menu_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                 GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto& state = *static_cast<State*>(data);
  const std::string_view name = method;
  if (name == "GetLayout") {
    gint32 parent = 0, depth = -1;
    // The list of wanted property names is skipped, so the reply carries the full set for each
    // entry.
    g_variant_get(parameters, "(ii@as)", &parent, &depth, nullptr);
    if (!known_entry(state, parent)) return return_unknown_entry(invocation, parent);
    // The revision can stay at 1 because the menu is fixed in create and does not change while it
    // is exported.
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(u@(ia{sv}av))", 1u, layout(state, parent, depth)));
  } else if (name == "GetGroupProperties") {
    GVariantIter* ids = nullptr;
    g_variant_get(parameters, "(aias)", &ids, nullptr);
    GVariantBuilder result;
    g_variant_builder_init(&result, G_VARIANT_TYPE("a(ia{sv})"));
    std::vector<gint32> wanted;
    gint32 id = 0;
    while (g_variant_iter_next(ids, "i", &id)) wanted.push_back(id);
    g_variant_iter_free(ids);
    // An empty list asks for all entries, the root included: with three items these are ids 0 to
    // 3, hence the <= in the loop.
    if (wanted.empty()) {
      for (std::size_t i = 0; i <= state.definition.menu.size(); ++i)
        wanted.push_back(static_cast<gint32>(i));
    }
    for (gint32 entry : wanted) {
      // Unknown ids are left out of the reply, so one stale id does not cost the host the other
      // answers.
      if (known_entry(state, entry)) {
        g_variant_builder_add(&result, "(i@a{sv})", entry, entry_properties(state, entry));
      }
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &result));
  } else if (name == "GetProperty") {
    gint32 id = 0;
    const gchar* property = nullptr;
    g_variant_get(parameters, "(i&s)", &id, &property);
    GVariant* properties = known_entry(state, id) ? entry_properties(state, id) : nullptr;
    // The lookup returns a reference of its own, so value outlives the dictionary that is released
    // next.
    GVariant* value = properties ? g_variant_lookup_value(properties, property, nullptr) : nullptr;
    // The dictionary is still floating, as nothing has consumed it. Sinking the reference first
    // makes it an ordinary one, which the unref then frees.
    if (properties) g_variant_unref(g_variant_ref_sink(properties));
    if (!value) {
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                            "no property %s on entry %d", property, id);
      return;
    }
    // Since value is not floating, the new tuple takes its own reference, and the one from the
    // lookup is dropped below.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
    g_variant_unref(value);
  } else if (name == "Event") {
    gint32 id = 0;
    const gchar* event = nullptr;
    g_variant_get(parameters, "(i&svu)", &id, &event, nullptr, nullptr);
    if (!known_entry(state, id)) return return_unknown_entry(invocation, id);
    // Copied before the reply: event points into parameters, which belong to the invocation, and
    // the reply gives that up.
    std::string event_id = event;
    g_dbus_method_invocation_return_value(invocation, nullptr);
    menu_event(state, id, event_id.c_str());
  } else if (name == "EventGroup") {
    GVariantIter* events = nullptr;
    g_variant_get(parameters, "(a(isvu))", &events);
    // Clicks are gathered first and run after the single reply, so the host gets all error ids at
    // once and does not wait for the handlers.
    std::vector<std::pair<gint32, std::string>> clicks;
    GVariantBuilder errors;
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    gint32 id = 0;
    const gchar* event = nullptr;
    GVariant* event_data = nullptr;
    guint32 timestamp = 0;
    while (g_variant_iter_next(events, "(i&svu)", &id, &event, &event_data, &timestamp)) {
      if (known_entry(state, id)) {
        // The pair stores a copy of the event name, which is only borrowed from the message.
        clicks.emplace_back(id, event);
      } else {
        g_variant_builder_add(&errors, "i", id);
      }
      // Each step of the iteration hands out a new reference to the variant, so it is dropped each
      // time, even though the data is not used.
      g_variant_unref(event_data);
    }
    g_variant_iter_free(events);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ai)", &errors));
    for (const auto& [entry, what] : clicks) {
      if (!state.connection) break;  // a handler destroyed the tray
      menu_event(state, entry, what.c_str());
    }
  } else if (name == "AboutToShow") {
    // FALSE says that the host's copy of the menu is still current, so it need not fetch the
    // layout again.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
  } else if (name == "AboutToShowGroup") {
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                                  g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
  } else {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                          "no method %s", method);
  }
}

GVariant* menu_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                            const gchar* property, GError** error, gpointer) {
  GVariant* value = menu_property(property);
  if (!value)
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
  return value;
}

// The slots are method call, property read and property write. The write slot is null because the
// XML declares all properties read-only.
const GDBusInterfaceVTable kItemVTable = {item_method, item_get_property, nullptr, {}};
const GDBusInterfaceVTable kMenuVTable = {menu_method, menu_get_property, nullptr, {}};

// Gets no State, because the answer may arrive after the tray is gone; it works only with the
// connection and the result. A refusal is logged and changes nothing else.
void registered_with_watcher(GObject* source, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply) {
    g_variant_unref(reply);
    log::debug(kTarget, "tray icon registered with the StatusNotifierWatcher");
    return;
  }
  log::warn(kTarget, "StatusNotifierWatcher refused the tray icon",
            {log::field("error", error->message)});
  g_error_free(error);
}

// Reports a change once. host_known makes the very first answer count even when it is "absent",
// which equals the initial value of host_present and would otherwise be dropped.
void host_changed(State& state, bool present) {
  if (state.host_known && state.host_present == present) return;
  state.host_known = true;
  state.host_present = present;
  if (state.on_host) {
    // This call must stay the last thing host_changed and its callers do with the State, as it may
    // be cleared on return.
    auto handler = state.on_host;  // the handler may destroy the tray
    handler(present);
  }
}

// Runs each time the watcher gets an owner, so the icon is registered again after a desktop panel
// restarts. The call is asynchronous, so the host is reported as present before the watcher has
// accepted the item.
void watcher_appeared(GDBusConnection* connection, const gchar*, const gchar*, gpointer data) {
  auto& state = *static_cast<State*>(data);
  state.watcher_missing_logged = false;
  g_dbus_connection_call(connection, kWatcherName, kWatcherPath, kWatcherName,
                         "RegisterStatusNotifierItem", g_variant_new("(s)", state.bus_name.c_str()),
                         nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, registered_with_watcher,
                         nullptr);
  host_changed(state, true);
}

// GLib also calls this at the start of the watch when nobody owns the name, so the absence of a
// host is reported without any change on the bus.
void watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
  auto& state = *static_cast<State*>(data);
  if (!state.watcher_missing_logged) {
    state.watcher_missing_logged = true;
    log::warn(kTarget,
              "no StatusNotifierWatcher on the session bus; the tray icon stays exported until one "
              "appears");
  }
  host_changed(state, false);
}

void name_acquired(GDBusConnection* connection, const gchar*, gpointer data) {
  auto& state = *static_cast<State*>(data);
  // The name can be lost and acquired again; without this test every return would add a second
  // watch, and destroy would remove only the last one.
  if (state.watcher_watch != 0) return;
  // Started only now because watcher_appeared sends bus_name to the watcher, and that name must
  // already be owned for others to find the item under it.
  state.watcher_watch =
      g_bus_watch_name_on_connection(connection, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                     watcher_appeared, watcher_vanished, data, nullptr);
}

// Also called when the name could not be acquired in the first place. It only logs: the two
// objects stay registered on the connection.
void name_lost(GDBusConnection*, const gchar* name, gpointer) {
  log::warn(kTarget, "tray icon lost its bus name", {log::field("name", name)});
}

}  // namespace

StatusNotifierTray::StatusNotifierTray(std::unique_ptr<State> state) : state_(std::move(state)) {}

StatusNotifierTray::~StatusNotifierTray() { destroy(); }

const std::string& StatusNotifierTray::bus_name() const { return state_->bus_name; }

// Empties the stored token as it returns it, so each token is used for one activation only; a
// second call gives an empty string unless the host has sent another.
std::string StatusNotifierTray::take_activation_token() {
  return std::exchange(state_->activation_token, {});
}

bool StatusNotifierTray::host_present() const { return state_->host_present; }

// Does not report the present state: a handler set after the watcher's first answer hears only of
// later changes, and host_present() gives the value until then.
void StatusNotifierTray::on_host_changed(HostHandler handler) {
  state_->on_host = std::move(handler);
}

Result<std::unique_ptr<StatusNotifierTray>, std::string> StatusNotifierTray::create(
    const TrayDefinition& definition, const WindowIcon& icon, IconHandler on_icon,
    MenuHandler on_menu, GDBusConnection* connection) {
  auto state = std::make_unique<State>();
  state->definition = definition;
  state->on_icon = std::move(on_icon);
  state->on_menu = std::move(on_menu);
  state->icon_width = icon.width;
  state->icon_height = icon.height;
  // The size test keeps the loop within the data: a 2x1 icon must have exactly 8 bytes. On a
  // mismatch icon_argb stays empty and the tray is exported without a picture.
  if (icon.width > 0 && icon.height > 0 &&
      icon.rgba.size() ==
          static_cast<std::size_t>(icon.width) * static_cast<std::size_t>(icon.height) * 4) {
    state->icon_argb.resize(icon.rgba.size());
    for (std::size_t i = 0; i < icon.rgba.size(); i += 4) {
      // Moves alpha from the end to the front: the bytes 10, 20, 30, 255 (red, green, blue, alpha)
      // become 255, 10, 20, 30. Writing single bytes gives network order on any machine.
      state->icon_argb[i] = static_cast<char>(icon.rgba[i + 3]);
      state->icon_argb[i + 1] = static_cast<char>(icon.rgba[i]);
      state->icon_argb[i + 2] = static_cast<char>(icon.rgba[i + 1]);
      state->icon_argb[i + 3] = static_cast<char>(icon.rgba[i + 2]);
    }
  }

  GError* error = nullptr;
  if (connection) {
    // Takes a reference of its own, so destroy can release the connection in the same way whether
    // it was passed in or fetched from the bus.
    state->connection = G_DBUS_CONNECTION(g_object_ref(connection));
  } else {
    state->connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!state->connection) {
      std::string message = fmt::format("cannot connect to the session bus: {}", error->message);
      g_error_free(error);
      return Failure{std::move(message)};
    }
  }
  // Wrapped before anything is registered, so each error return below runs the destructor, which
  // undoes just the steps that succeeded.
  auto tray = std::unique_ptr<StatusNotifierTray>(new StatusNotifierTray(std::move(state)));
  // The callbacks receive this address; moving the tray's pointer out to the caller leaves the
  // State where it is.
  State& s = *tray->state_;

  s.introspection = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  s.item_registration = g_dbus_connection_register_object(
      s.connection, kItemPath.data(),
      g_dbus_node_info_lookup_interface(s.introspection, kItemInterface), &kItemVTable, &s, nullptr,
      &error);
  // The menu is tried only after the item succeeded, because a GError that is already set must not
  // be passed to another call.
  if (s.item_registration != 0) {
    s.menu_registration = g_dbus_connection_register_object(
        s.connection, kMenuPath.data(),
        g_dbus_node_info_lookup_interface(s.introspection, kMenuInterface), &kMenuVTable, &s,
        nullptr, &error);
  }
  if (s.item_registration == 0 || s.menu_registration == 0) {
    std::string message = fmt::format("cannot export the tray icon: {}", error->message);
    g_error_free(error);
    return Failure{std::move(message)};
  }

  // For process 4242 the first tray is org.kde.StatusNotifierItem-4242-1 and the second ends in
  // -2.
  s.bus_name = fmt::format("org.kde.StatusNotifierItem-{}-{}", ::getpid(), next_item_number++);
  // The answer comes later through the main context, so create returns before the name is owned
  // and before any watcher has been told.
  s.owner_id =
      g_bus_own_name_on_connection(s.connection, s.bus_name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                   name_acquired, name_lost, &s, nullptr);
  log::debug(kTarget, "tray icon exported", {log::field("name", s.bus_name)});
  return tray;
}

// Undoes what create and name_acquired set up. It may be called more than once: the State is reset
// at the end, so the destructor finds a null connection and returns.
void StatusNotifierTray::destroy() {
  if (!state_ || !state_->connection) return;
  State& s = *state_;
  // The watch and the name go first, so no new registration starts while the objects are being
  // removed. The connection is released last because the unregister calls need it.
  if (s.watcher_watch != 0) g_bus_unwatch_name(s.watcher_watch);
  if (s.owner_id != 0) g_bus_unown_name(s.owner_id);
  if (s.item_registration != 0)
    g_dbus_connection_unregister_object(s.connection, s.item_registration);
  if (s.menu_registration != 0)
    g_dbus_connection_unregister_object(s.connection, s.menu_registration);
  if (s.introspection) g_dbus_node_info_unref(s.introspection);
  g_object_unref(s.connection);
  // Assigns into the existing object and does not free it. This also lets go of the handlers and
  // whatever they captured, and makes host_present() false and bus_name() empty.
  s = State{};
}

}  // namespace velkarune::shell
