#pragma once
// What the GUI tests of the window shell share: a real GtkShell with the dispatcher of a real App,
// the test pages served beside the embedded front end, and waiting on the GTK main loop (always
// bounded, never a measure of time).

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// gtest before the X11 headers, whose macros (None) clash with its names; in a block of its own
// so that the layout's include sorting keeps it there.
#include <gtest/gtest.h>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include "application_context.h"
#include "core/json.h"
#include "core/runtime.h"
#include "ipc/dispatcher.h"
#include "shell/app_context.h"
#include "shell/asset_server.h"
#include "shell/bridge_framework.h"
#include "shell/gtk_shell.h"
#include "support/app_fixture.h"

namespace velkarune::testing {

// Spins the GTK main loop until done() holds or the guard of 60 s (a hang, never a measure) has
// passed.
inline void spin_until(const std::function<bool()>& done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  guint tick = g_timeout_add(
      10, +[](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (!done() && std::chrono::steady_clock::now() < deadline)
    g_main_context_iteration(nullptr, TRUE);
  g_source_remove(tick);
}

// The page's value of a JS expression as JSON; none when the evaluation failed (it threw, or the
// window has no page).
inline std::optional<Json> page_value(shell::GtkShell& shell, const std::string& label,
                                      const std::string& expression) {
  std::optional<std::optional<Json>> out;
  shell.evaluate(label, expression, [&](bool ok, std::string text) {
    if (!ok) return out.emplace(std::nullopt), void();
    auto parsed = parse_json(text);
    out.emplace(parsed ? std::optional<Json>(*parsed) : std::nullopt);
  });
  spin_until([&] { return out.has_value(); });
  return out ? *out : std::nullopt;
}

// Polls the expression until it gives something other than null or undefined; one that throws
// counts as not yet.
inline Json wait_for_page_value(shell::GtkShell& shell, const std::string& label,
                                const std::string& expression) {
  Json value;
  spin_until([&] {
    auto v = page_value(
        shell, label,
        "(function(){ var v = (" + expression + "); return v === undefined ? null : v; })()");
    if (v && !v->is_null()) value = *v;
    return !value.is_null();
  });
  return value;
}

// A window shell and an App on the given context, with its stores in a fresh folder (data_dir())
// and no commands but those a test registers on the dispatcher.
struct Rig : AppPartsFixture {
  explicit Rig(const shell::ApplicationContext& context, Runtime& runtime,
               std::function<void(shell::GtkShellOptions&)> adjust = {},
               Config configured = Config::built_in())
      : context_(context) {
    config() = std::move(configured);
    shell::GtkShellOptions options;
    options.serve = [this](std::string_view path) { return shell::serve_asset(context_, path); };
    options.permissions = context.permissions;
    options.test_pages = shell::TestPages{SHELL_PAGES_DIR, context.security_policy};
    if (adjust) adjust(options);
    shell = std::make_unique<shell::GtkShell>(std::move(options));
    app = std::make_unique<App>(make_app(runtime, *shell));
    dispatcher = std::make_unique<ipc::Dispatcher>(*app);
    shell->bridge().set_dispatch(
        [this](ipc::Call call) { dispatcher->dispatch_or_reject(std::move(call)); });
    shell::register_framework_operations(shell->bridge(), *shell,
                                         {context.identity, context.package, {}});
  }

  std::optional<Json> eval(const std::string& label, const std::string& expression) {
    return page_value(*shell, label, expression);
  }
  Json wait_value(const std::string& label, const std::string& expression) {
    return wait_for_page_value(*shell, label, expression);
  }
  // Runs the statement in the page once the evaluation has answered: a statement that closes its
  // own window could otherwise destroy the view while the answer is on its way (WebKit then fails
  // the evaluation with "Unsupported result type", seen on a loaded box).
  bool run_later(const std::string& label, const std::string& statement) {
    return eval(label, "setTimeout(() => { " + statement + "; }, 0), true").has_value();
  }

  // Creates a window on a test page and waits until the page's script runs.
  void open_test_window(const std::string& label, bool visible = true) {
    shell::WindowDefinition definition;
    definition.label = label;
    definition.page = "__test__/bridge.html";
    definition.title = "test " + label;
    definition.size = {640, 480};
    definition.visible = visible;
    ASSERT_TRUE(shell->create_window(definition).ok());
    ASSERT_EQ(wait_value(label, "window.shellTest && window.shellTest.hasBridge"), Json(true));
  }

  // The result record {ok, value} of a page call with that id.
  Json result(const std::string& label, const std::string& id) {
    return wait_value(label, "window.shellTest.results['" + id + "']");
  }

  unsigned long xid(const std::string& label) {
    return GDK_WINDOW_XID(gtk_widget_get_window(GTK_WIDGET(shell->gtk_window(label))));
  }

  const shell::ApplicationContext& context_;
  std::unique_ptr<shell::GtkShell> shell;
  std::unique_ptr<App> app;
  std::unique_ptr<ipc::Dispatcher> dispatcher;
};

// The real application context (the embedded front end) and a worker runtime, shared by the tests.
inline const shell::ApplicationContext& shared_context() {
  static const shell::ApplicationContext built = build_app_context();
  return built;
}

inline Runtime& shared_runtime() {
  static Runtime instance(g_main_context_default(), 2, 2);
  return instance;
}

// Runs a command line to its end while the main loop goes on; answers its exit status.
inline int run_command(const std::string& command) {
  gchar* argv[] = {const_cast<gchar*>("/bin/sh"), const_cast<gchar*>("-c"),
                   const_cast<gchar*>(command.c_str()), nullptr};
  GPid pid = 0;
  if (!g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid,
                     nullptr))
    return -1;
  auto* status = new std::optional<int>();  // the watch owns it: it may outlive the guard
  g_child_watch_add_full(
      G_PRIORITY_DEFAULT, pid,
      +[](GPid p, gint s, gpointer data) {
        *static_cast<std::optional<int>*>(data) = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
        g_spawn_close_pid(p);
      },
      status, nullptr);
  spin_until([&] { return status->has_value(); });
  return status->value_or(-1);
}

}  // namespace velkarune::testing
