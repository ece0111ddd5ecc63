// secret-service-standin: an org.freedesktop.secrets on the session bus that never lets a call end,
// for the tests of the launcher's bounded credential-store calls.
//
//   secret-service-standin --prompt-never-completes
//       Answers enough of the Secret Service for a client to reach CreateItem, which asks for a
//       prompt; the prompt's Prompt call is answered, its Completed signal never comes (a keyring
//       dialog nobody answers). Dismiss is answered, still without Completed.
//   secret-service-standin --never-replies
//       Owns the name and answers no method call at all (a hung service).
//
// Prints "ready" once it owns the name, then one line per method call it received, as
// "call <interface>.<member> <path>", flushed, so a test can wait for the call it needs. Ends on
// SIGINT or SIGTERM, or with status 1 when the name is taken or lost.

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include <gio/gio.h>
#include <glib-unix.h>

namespace {

constexpr const char* kName = "org.freedesktop.secrets";
constexpr const char* kService = "org.freedesktop.Secret.Service";
constexpr const char* kCollection = "org.freedesktop.Secret.Collection";
constexpr const char* kPrompt = "org.freedesktop.Secret.Prompt";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
constexpr const char* kCollectionPath = "/org/freedesktop/secrets/collection/login";
constexpr const char* kSessionPath = "/org/freedesktop/secrets/session/s1";
constexpr const char* kPromptPath = "/org/freedesktop/secrets/prompt/p1";

bool never_replies = false;

bool is(const char* text, std::string_view expected) { return text && expected == text; }

// The properties of an object by interface, as GetAll answers them.
GVariant* properties_of(const char* interface) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
  if (is(interface, kService)) {
    const char* collections[] = {kCollectionPath, nullptr};
    g_variant_builder_add(&builder, "{sv}", "Collections", g_variant_new_objv(collections, -1));
  } else if (is(interface, kCollection)) {
    g_variant_builder_add(&builder, "{sv}", "Items", g_variant_new_objv(nullptr, 0));
    g_variant_builder_add(&builder, "{sv}", "Label", g_variant_new_string("Login"));
    g_variant_builder_add(&builder, "{sv}", "Locked", g_variant_new_boolean(FALSE));
    g_variant_builder_add(&builder, "{sv}", "Created", g_variant_new_uint64(0));
    g_variant_builder_add(&builder, "{sv}", "Modified", g_variant_new_uint64(0));
  }
  return g_variant_builder_end(&builder);
}

// The answer to one call: its body (null for an empty reply) or, with error_name set, an error.
GVariant* answer(GDBusMessage* call, const char** error_name) {
  const char* interface = g_dbus_message_get_interface(call);
  const char* member = g_dbus_message_get_member(call);
  GVariant* body = g_dbus_message_get_body(call);
  if (is(interface, kProperties) && is(member, "GetAll")) {
    const char* of = nullptr;
    g_variant_get(body, "(&s)", &of);
    return g_variant_new("(@a{sv})", properties_of(of));
  }
  if (is(interface, kProperties) && is(member, "Get")) {
    const char* of = nullptr;
    const char* name = nullptr;
    g_variant_get(body, "(&s&s)", &of, &name);
    GVariant* all = properties_of(of);
    GVariant* value = g_variant_lookup_value(all, name, nullptr);
    g_variant_unref(g_variant_ref_sink(all));
    if (!value) {
      *error_name = "org.freedesktop.DBus.Error.InvalidArgs";
      return nullptr;
    }
    return g_variant_new("(v)", value);
  }
  if (is(interface, kService) && is(member, "OpenSession")) {
    const char* algorithm = nullptr;
    g_variant_get(body, "(&sv)", &algorithm, nullptr);
    if (!is(algorithm, "plain")) {
      *error_name = "org.freedesktop.DBus.Error.NotSupported";
      return nullptr;
    }
    return g_variant_new("(vo)", g_variant_new_string(""), kSessionPath);
  }
  if (is(interface, kService) && is(member, "ReadAlias"))
    return g_variant_new("(o)", kCollectionPath);
  if (is(interface, kService) && is(member, "SearchItems")) {
    return g_variant_new("(@ao@ao)", g_variant_new_objv(nullptr, 0),
                         g_variant_new_objv(nullptr, 0));
  }
  if (is(interface, kService) && is(member, "Unlock")) {
    return g_variant_new("(@aoo)", g_variant_get_child_value(body, 0), "/");
  }
  if (is(interface, kCollection) && is(member, "CreateItem"))
    return g_variant_new("(oo)", "/", kPromptPath);
  if (is(interface, kPrompt) && (is(member, "Prompt") || is(member, "Dismiss"))) return nullptr;
  if (is(interface, "org.freedesktop.Secret.Session") && is(member, "Close")) return nullptr;
  *error_name = "org.freedesktop.DBus.Error.UnknownMethod";
  return nullptr;
}

// Sees every message of the connection on GDBus's own thread; takes the method calls to us.
GDBusMessage* on_message(GDBusConnection* connection, GDBusMessage* message, gboolean incoming,
                         gpointer) {
  if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL)
    return message;
  std::printf("call %s.%s %s\n",
              g_dbus_message_get_interface(message) ? g_dbus_message_get_interface(message) : "",
              g_dbus_message_get_member(message), g_dbus_message_get_path(message));
  std::fflush(stdout);
  if (never_replies) {
    g_object_unref(message);  // taken, never answered
    return nullptr;
  }
  const char* error_name = nullptr;
  GVariant* body = answer(message, &error_name);
  GDBusMessage* reply =
      error_name ? g_dbus_message_new_method_error(message, error_name, "not in this stand-in")
                 : g_dbus_message_new_method_reply(message);
  if (body) g_dbus_message_set_body(reply, body);
  g_dbus_connection_send_message(connection, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr,
                                 nullptr);
  g_object_unref(reply);
  g_object_unref(message);
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || (std::strcmp(argv[1], "--prompt-never-completes") != 0 &&
                    std::strcmp(argv[1], "--never-replies") != 0)) {
    std::fprintf(stderr,
                 "usage: secret-service-standin --prompt-never-completes | --never-replies\n");
    return 2;
  }
  never_replies = std::strcmp(argv[1], "--never-replies") == 0;
  GError* error = nullptr;
  GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!connection) {
    std::fprintf(stderr, "secret-service-standin: no session bus: %s\n", error->message);
    return 1;
  }
  g_dbus_connection_add_filter(connection, on_message, nullptr, nullptr);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_bus_own_name_on_connection(
      connection, kName, G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
      +[](GDBusConnection*, const gchar*, gpointer) {
        std::printf("ready\n");
        std::fflush(stdout);
      },
      +[](GDBusConnection*, const gchar*, gpointer) {
        std::fprintf(stderr, "secret-service-standin: %s is taken or was lost\n", kName);
        std::exit(1);
      },
      nullptr, nullptr);
  for (int signal_number : {SIGINT, SIGTERM}) {
    g_unix_signal_add(
        signal_number,
        +[](gpointer data) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(data));
          return G_SOURCE_REMOVE;
        },
        loop);
  }
  g_main_loop_run(loop);
  return 0;
}
