// The StatusNotifierItem and its dbusmenu menu on the session bus of dbus-run-session, with a
// watcher of the test's own standing in for the desktop's tray host.

#include "shell/tray.h"

#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "core/logging.h"
#include "shell/app_context.h"
#include "support/eventually.h"
#include "support/main_loop.h"

namespace velkarune::shell {
namespace {

using namespace std::chrono_literals;
using velkarune::testing::eventually;
using velkarune::testing::MainLoopThread;

// A guard against a hang, never a measure: every wait normally ends at once.
constexpr auto kGuard = 30s;

// A queue between threads: handlers push on the loop's thread and the test pops on its own.
// Because items are kept, a test may start waiting after the event has already come.
template <class T>
class Inbox {
 public:
  void push(T value) {
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(value));
    ready_.notify_all();
  }
  std::optional<T> pop() {
    std::unique_lock lock(mutex_);
    // The condition is looked at before the first wait and after each wake-up, so an item already
    // there returns at once and a wake-up without one does not count. After kGuard the result is
    // empty, which fails the caller's comparison instead of hanging the run.
    if (!ready_.wait_for(lock, kGuard, [&] { return !items_.empty(); })) return std::nullopt;
    T value = std::move(items_.front());
    items_.pop_front();
    return value;
  }
  // Tells what has arrived so far. A 0 says nothing about an event still on its way, so the tests
  // read it after an answer that must have come later.
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<T> items_;
};

// Opens a connection of its own instead of the one g_bus_get_sync shares within a process. Watcher
// and client thereby count as separate peers on the bus, and closing one leaves the other alone.
// The caller owns the result and has to close and unref it.
GDBusConnection* new_bus_connection() {
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  EXPECT_NE(address, nullptr) << (error ? error->message : "");
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  EXPECT_NE(connection, nullptr) << (error ? error->message : "");
  g_free(address);
  return connection;
}

// org.kde.StatusNotifierWatcher on a connection of its own; records each registration.
class FakeWatcher {
 public:
  // Must run on the loop's thread: GLib delivers the calls for an exported object in the main
  // context of the thread that registered it. The object is registered before the name is
  // requested, so whoever sees the name also finds the object.
  explicit FakeWatcher(Inbox<std::string>& registrations) : registrations_(registrations) {
    connection_ = new_bus_connection();
    node_ = g_dbus_node_info_new_for_xml(R"xml(
      <node><interface name="org.kde.StatusNotifierWatcher">
        <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
        <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
        <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
        <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
        <property name="ProtocolVersion" type="i" access="read"/>
      </interface></node>)xml",
                                         nullptr);
    static const GDBusInterfaceVTable vtable = {
        +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
            GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
          // data is the this pointer given at registration; the + turns the lambda into the plain
          // function pointer that the C interface wants.
          if (std::string_view(method) == "RegisterStatusNotifierItem") {
            // "&s" only lends a pointer into parameters, which is enough here because push makes a
            // string of its own.
            const gchar* service = nullptr;
            g_variant_get(parameters, "(&s)", &service);
            static_cast<FakeWatcher*>(data)->registrations_.push(service);
          }
          // Each method gets an empty reply, including the host registration that is otherwise
          // ignored; a caller left without one would wait until its call times out.
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
            GError**, gpointer) -> GVariant* {
          if (std::string_view(property) == "ProtocolVersion") return g_variant_new_int32(0);
          if (std::string_view(property) == "IsStatusNotifierHostRegistered")
            return g_variant_new_boolean(TRUE);
          // What remains is the list of registered items, given as empty: registrations go to the
          // inbox and are not kept here.
          return g_variant_new_strv(nullptr, 0);
        },
        nullptr,
        {}};
    registration_ =
        g_dbus_connection_register_object(connection_, "/StatusNotifierWatcher",
                                          node_->interfaces[0], &vtable, this, nullptr, nullptr);
    // The call is synchronous, so the request for the name has been answered when the constructor
    // returns.
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    EXPECT_NE(reply, nullptr);
    if (reply) g_variant_unref(reply);
  }
  ~FakeWatcher() {
    // The object is withdrawn while its connection is still open. Closing then makes the bus drop
    // the watcher's name, which is how the tray learns that its host has gone.
    g_dbus_connection_unregister_object(connection_, registration_);
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
    g_dbus_node_info_unref(node_);
  }

 private:
  // Only a reference, so the registrations outlive a watcher that is taken down. The inbox must
  // live longer than the watcher.
  Inbox<std::string>& registrations_;
  GDBusConnection* connection_ = nullptr;
  GDBusNodeInfo* node_ = nullptr;
  guint registration_ = 0;
};

// The first text of each menu entry is what the menu handler receives, the second is its label. On
// the bus the entries are numbered from 1 in this order.
const TrayDefinition kDefinition{
    .id = "main-tray",
    .tooltip = "Velkarune Launcher",
    .menu = {{"show", "Show Velkarune Launcher"}, {"quit", "Quit"}},
};

// The tray and the watcher live on the loop's thread, while client belongs to the test's thread.
// That split is what lets the test make blocking calls: the loop stays free to answer them,
// whereas the same call made from the loop would wait for itself.
struct TrayIcon : ::testing::Test {
  MainLoopThread loop;
  Inbox<TrayEvent> icon_events;
  Inbox<std::string> menu_ids;
  Inbox<std::string> registrations;
  std::unique_ptr<StatusNotifierTray> tray;
  std::unique_ptr<FakeWatcher> watcher;
  GDBusConnection* client = new_bus_connection();

  // The watcher answers on the loop's thread, like a tray host in its own process.
  void start_watcher() {
    loop.run_sync([&] { watcher = std::make_unique<FakeWatcher>(registrations); });
  }

  // on_host, when given, is in place before the bus can give its first answer.
  void create_tray(StatusNotifierTray::HostHandler on_host = nullptr) {
    loop.run_sync([&] {
      auto created = StatusNotifierTray::create(
          kDefinition, default_window_icon(), [this](TrayEvent event) { icon_events.push(event); },
          [this](std::string_view id) { menu_ids.push(std::string(id)); });
      ASSERT_TRUE(created) << created.error();
      tray = std::move(*created);
      if (on_host) tray->on_host_changed(std::move(on_host));
    });
    // The bus name is taken asynchronously.
    ASSERT_TRUE(eventually([&] { return name_has_owner(tray_name()); }));
  }

  ~TrayIcon() override {
    // Both were created on the loop's thread and are destroyed there too. loop is the first
    // member, so it is still running now and goes last, after the inboxes that the handlers push
    // into.
    loop.run_sync([&] {
      tray.reset();
      watcher.reset();
    });
    g_dbus_connection_close_sync(client, nullptr, nullptr);
    g_object_unref(client);
  }

  // Calls a method of the tray over the bus, as a desktop would. args may be a fresh floating
  // variant, which the call consumes; the reply belongs to the caller. A null reply_type accepts a
  // reply of any type, and a failed call is reported as a test failure and gives null.
  GVariant* call(const std::string& path, const char* interface, const char* method, GVariant* args,
                 const char* reply_type) {
    GError* error = nullptr;
    GVariant* reply =
        g_dbus_connection_call_sync(client, tray_name().c_str(), path.c_str(), interface, method,
                                    args, reply_type ? G_VARIANT_TYPE(reply_type) : nullptr,
                                    G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    EXPECT_NE(reply, nullptr) << method << ": " << (error ? error->message : "");
    if (error) g_error_free(error);
    return reply;
  }
  GVariant* item_property(const char* name) {
    GVariant* reply = call("/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.kde.StatusNotifierItem", name), "(v)");
    GVariant* value = nullptr;
    // "v" unpacks the variant and hands out a reference of its own, so the reply can be released
    // while the value lives on. The caller has to unref it.
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
  }
  // Sends what a desktop's menu sends: the entry's number, the kind of event, some data and a
  // time. The data is an empty string and the time 0.
  void menu_event(gint32 id, const char* event) {
    GVariant* reply =
        call("/MenuBar", "com.canonical.dbusmenu", "Event",
             g_variant_new("(isvu)", id, event, g_variant_new_string(""), 0u), nullptr);
    if (reply) g_variant_unref(reply);
  }
  std::string tray_name() {
    // The tray is only touched on the loop's thread, so even reading its name goes through there.
    return loop.run_sync([&] { return tray->bus_name(); });
  }
  // Asks the bus and not the tray, so it tells what other programs see and also works once the
  // tray has given its name up.
  bool name_has_owner(const std::string& name) {
    GVariant* reply = g_dbus_connection_call_sync(
        client, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
  }
};

TEST_F(TrayIcon, RegistersWithTheWatcherAndActivateReachesTheIconHandler) {
  start_watcher();
  create_tray();
  auto registered = registrations.pop();
  // Stops the test when no registration came in time, since the optional is read right below.
  ASSERT_TRUE(registered);
  EXPECT_EQ(*registered, tray_name());
  EXPECT_TRUE(registered->starts_with("org.kde.StatusNotifierItem-"));

  // The two numbers are the position of the click on the screen. The handler is told only the kind
  // of event, so 10 and 20 do not show up again.
  GVariant* reply = call("/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                         g_variant_new("(ii)", 10, 20), nullptr);
  g_variant_unref(reply);
  EXPECT_EQ(icon_events.pop(), TrayEvent::Activate);
  reply = call("/StatusNotifierItem", "org.kde.StatusNotifierItem", "SecondaryActivate",
               g_variant_new("(ii)", 0, 0), nullptr);
  g_variant_unref(reply);
  EXPECT_EQ(icon_events.pop(), TrayEvent::SecondaryActivate);
}

// A Wayland host's token for the click comes just before its Activate; it is handed out once,
// from the icon handler that the click runs.
TEST_F(TrayIcon, TheHostsActivationTokenIsTakenOnceByTheClickItCameWith) {
  Inbox<std::string> tokens;
  loop.run_sync([&] {
    // Built here and not with create_tray, because the icon handler has to ask the tray for its
    // token while the click is being handled. It captures by reference and looks at tray only when
    // a click comes, by which time the member is set.
    auto created = StatusNotifierTray::create(
        kDefinition, default_window_icon(),
        [&](TrayEvent) { tokens.push(tray->take_activation_token()); }, [](std::string_view) {});
    ASSERT_TRUE(created) << created.error();
    tray = std::move(*created);
  });
  ASSERT_TRUE(eventually([&] { return name_has_owner(tray_name()); }));
  // The call waits for its reply, so the token has arrived before Activate is sent.
  g_variant_unref(call("/StatusNotifierItem", "org.kde.StatusNotifierItem",
                       "ProvideXdgActivationToken", g_variant_new("(s)", "host-token-7"), nullptr));
  g_variant_unref(call("/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                       g_variant_new("(ii)", 0, 0), nullptr));
  EXPECT_EQ(tokens.pop(), "host-token-7");
  // A host without tokens (an X11 one, waybar): the next click has none.
  g_variant_unref(call("/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                       g_variant_new("(ii)", 0, 0), nullptr));
  EXPECT_EQ(tokens.pop(), "");
}

TEST_F(TrayIcon, ExportsIdentityTooltipAndTheIconPixels) {
  create_tray();
  auto text = [&](const char* name) {
    GVariant* value = item_property(name);
    // The text belongs to the variant, so it is copied before the unref.
    std::string out = g_variant_get_string(value, nullptr);
    g_variant_unref(value);
    return out;
  };
  EXPECT_EQ(text("Id"), "main-tray");
  EXPECT_EQ(text("Title"), "Velkarune Launcher");
  EXPECT_EQ(text("Status"), "Active");
  EXPECT_EQ(text("Menu"), "/MenuBar");

  GVariant* tooltip = item_property("ToolTip");
  const gchar* tooltip_title = nullptr;
  // The tooltip is a structure of icon name, icon pixels, title and description, so the title has
  // index 2. "&s" lends a pointer into it, which is why the unref comes after the comparison.
  g_variant_get_child(tooltip, 2, "&s", &tooltip_title);
  EXPECT_STREQ(tooltip_title, "Velkarune Launcher");
  g_variant_unref(tooltip);

  // One 256 x 256 pixmap in ARGB32 network order, converted from the RGBA icon.
  GVariant* pixmaps = item_property("IconPixmap");
  ASSERT_EQ(g_variant_n_children(pixmaps), 1u);
  gint32 width = 0, height = 0;
  GVariant* bytes = nullptr;
  g_variant_get_child(pixmaps, 0, "(ii@ay)", &width, &height, &bytes);
  EXPECT_EQ(width, 256);
  EXPECT_EQ(height, 256);
  gsize size = 0;
  const auto* argb = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes, &size, 1));
  const WindowIcon icon = default_window_icon();
  // Both hold four bytes per pixel, 256 * 256 * 4 = 262144. The check is fatal because the bytes
  // are indexed next.
  ASSERT_EQ(size, icon.rgba.size());
  // The pixel in row 128 and column 128: (32768 + 128) * 4 = 131584 is its first byte in both
  // arrays. On the bus the alpha comes first, so red, green and blue each move up by one place and
  // the alpha moves from offset 3 to 0.
  const std::size_t centre = (128 * 256 + 128) * 4;
  EXPECT_EQ(argb[centre], icon.rgba[centre + 3]);
  EXPECT_EQ(argb[centre + 1], icon.rgba[centre]);
  EXPECT_EQ(argb[centre + 2], icon.rgba[centre + 1]);
  EXPECT_EQ(argb[centre + 3], icon.rgba[centre + 2]);
  g_variant_unref(bytes);
  g_variant_unref(pixmaps);
}

TEST_F(TrayIcon, TheMenuListsBothItemsAndClickedGivesTheirIds) {
  create_tray();
  // Asks for everything below the root: parent 0, depth -1 for all levels, and an empty list for
  // all properties. The reply is a revision number followed by the root as id, properties and
  // children.
  GVariant* reply =
      call("/MenuBar", "com.canonical.dbusmenu", "GetLayout",
           g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), "(u(ia{sv}av))");
  GVariant* root = g_variant_get_child_value(reply, 1);
  GVariant* children = g_variant_get_child_value(root, 2);
  ASSERT_EQ(g_variant_n_children(children), 2u);
  const std::pair<gint32, const char*> expected[] = {{1, "Show Velkarune Launcher"}, {2, "Quit"}};
  for (gsize i = 0; i < 2; ++i) {
    // Children are packed as variants, so each has to be unwrapped before its fields can be read.
    GVariant* child = g_variant_get_variant(g_variant_get_child_value(children, i));
    gint32 id = 0;
    GVariant* properties = nullptr;
    g_variant_get(child, "(i@a{sv}av)", &id, &properties, nullptr);
    EXPECT_EQ(id, expected[i].first);
    const gchar* label = nullptr;
    gboolean enabled = FALSE;
    // The lookup gives false when the key is missing or has another type, so a property of the
    // wrong type fails here too.
    EXPECT_TRUE(g_variant_lookup(properties, "label", "&s", &label));
    EXPECT_STREQ(label, expected[i].second);
    EXPECT_TRUE(g_variant_lookup(properties, "enabled", "b", &enabled));
    EXPECT_TRUE(enabled);
    g_variant_unref(properties);
    g_variant_unref(child);
  }
  g_variant_unref(children);
  g_variant_unref(root);
  g_variant_unref(reply);

  // The second entry is clicked first, so the ids that arrive have to follow the numbers sent and
  // not the order of the menu.
  menu_event(2, "clicked");
  EXPECT_EQ(menu_ids.pop(), "quit");
  menu_event(1, "hovered");  // not a click: no handler call
  menu_event(1, "clicked");
  EXPECT_EQ(menu_ids.pop(), "show");
  // The hover was sent before the click. Had it reached the handler, its "show" would have been
  // popped above and the click's would still be waiting, making the size 1.
  EXPECT_EQ(menu_ids.size(), 0u);

  // An entry that does not exist is an error for the caller, not a call of the handler.
  GError* error = nullptr;
  // Called directly because the helper reports a missing reply as a failure, and here a missing
  // reply is the right outcome.
  GVariant* missing = g_dbus_connection_call_sync(
      client, tray_name().c_str(), "/MenuBar", "com.canonical.dbusmenu", "Event",
      g_variant_new("(isvu)", 9, "clicked", g_variant_new_string(""), 0u), nullptr,
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  EXPECT_EQ(missing, nullptr);
  if (error) g_error_free(error);
  EXPECT_EQ(menu_ids.size(), 0u);
}

TEST_F(TrayIcon, WithoutAWatcherTheItemStaysExportedAndRegistersWhenOneAppears) {
  // Created before the tray so that the warning is caught however early it comes.
  log::Capture capture;
  create_tray();
  // The bus answers the question about the watcher later, on the loop, so the warning is waited
  // for.
  EXPECT_TRUE(eventually([&] {
    return capture.contains(log::Level::Warn,
                            "no StatusNotifierWatcher on the session bus; the tray icon stays "
                            "exported until one appears");
  }));
  GVariant* reply = call("/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                         g_variant_new("(ii)", 0, 0), nullptr);
  g_variant_unref(reply);
  // Clicks work without a watcher, as the item answers to anyone who calls it by its bus name.
  EXPECT_EQ(icon_events.pop(), TrayEvent::Activate);

  // No new tray is made: the same item notices the watcher's name and registers by itself, under
  // the name it already had.
  start_watcher();
  auto registered = registrations.pop();
  ASSERT_TRUE(registered);
  EXPECT_EQ(*registered, tray_name());
}

// What "to the tray" does depends on a host being there: the tray tells the bus's first answer
// (none here: a start into the tray must not wait for a change that never comes), then follows
// the watcher's name as it appears and goes, and tells each change once.
TEST_F(TrayIcon, TheHostsPresenceFollowsTheWatchersName) {
  Inbox<bool> changes;
  create_tray([&](bool present) { changes.push(present); });
  EXPECT_EQ(changes.pop(), false);
  EXPECT_FALSE(loop.run_sync([&] { return tray->host_present(); }));

  start_watcher();
  EXPECT_EQ(changes.pop(), true);
  EXPECT_TRUE(loop.run_sync([&] { return tray->host_present(); }));
  // Destroying the watcher closes its connection, and with that its name leaves the bus.
  loop.run_sync([&] { watcher.reset(); });
  EXPECT_EQ(changes.pop(), false);
  EXPECT_FALSE(loop.run_sync([&] { return tray->host_present(); }));
  start_watcher();
  EXPECT_EQ(changes.pop(), true);
  // Four changes were expected and four were popped, so anything left would be a change told
  // twice.
  EXPECT_EQ(changes.size(), 0u);
  // The handler refers to changes, which is gone before the fixture takes down the tray and the
  // watcher. It is removed first, so that nothing calls it during the teardown.
  loop.run_sync([&] { tray->on_host_changed(nullptr); });
}

TEST_F(TrayIcon, DestroyReleasesTheBusName) {
  create_tray();
  // The name is read while the tray still holds it, to ask the bus about it afterwards.
  const std::string name = tray_name();
  loop.run_sync([&] { tray->destroy(); });
  // The release takes effect on the bus on its own time, so the owner is polled until it has gone.
  EXPECT_TRUE(eventually([&] { return !name_has_owner(name); }));
  loop.run_sync([&] { tray->destroy(); });  // a second destroy does nothing
}

}  // namespace
}  // namespace velkarune::shell
