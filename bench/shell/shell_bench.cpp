// Measures the window shell in one process, on the launcher's own code path: the context built on
// its 8 MiB thread, GTK, the shell with the real embedded front end, the five start windows, then
// the splash page's first paint (the page's own paint timing, else its load end) counted from the
// start of main. Then a command's round trip from a page through the bridge and the dispatcher and
// back, and fetching the largest embedded file through the app scheme, both timed inside the page.
// The start windows get their pages in the launcher's order (order_start_pages).
#include <chrono>
#include <cstdio>
#include <string_view>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "application_context.h"
#include "integration/shell/gui_support.h"
#include "lib_internal.h"

using namespace velkarune;

namespace {

double epoch_ms() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

constexpr const char* kRoundTrips = R"js((async () => {
  const b = window.__VELKARUNE_BRIDGE__;
  for (let i = 0; i < 50; ++i) await b.invoke('get_locale', {});
  const times = [];
  for (let i = 0; i < 1000; ++i) {
    const t = performance.now();
    await b.invoke('get_locale', {});
    times.push(performance.now() - t);
  }
  times.sort((x, y) => x - y);
  window.benchTrips = { median: times[500], p99: times[990], mean: times.reduce((a, c) => a + c, 0) / times.length };
})(), true)js";

std::string fetch_script(const std::string& path) {
  return R"js((async () => {
  const times = []; let size = 0;
  for (let i = 0; i < 30; ++i) {
    const t = performance.now();
    const body = await (await fetch(')js" +
         path + R"js(', { cache: 'no-store' })).arrayBuffer();
    times.push(performance.now() - t); size = body.byteLength;
  }
  times.sort((x, y) => x - y);
  window.benchFetch = { median: times[15], max: times[29], size: size };
})(), true)js";
}

// Rig::wait_value, with a pause between the questions; null after a minute without an answer.
Json wait_sparingly(velkarune::testing::Rig& rig, const std::string& label,
                    const std::string& expression) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (std::chrono::steady_clock::now() < deadline) {
    auto value = rig.eval(label, expression);
    if (value && !value->is_null()) return *value;
    bool woke = false;
    g_timeout_add(
        25,
        +[](gpointer flag) -> gboolean {
          return *static_cast<bool*>(flag) = true, G_SOURCE_REMOVE;
        },
        &woke);
    while (!woke) g_main_context_iteration(nullptr, TRUE);
  }
  return Json();
}

// Waits (at most a minute) until the window's page has finished loading, without asking the page
// anything meanwhile: a question evaluated during the load runs in the web process that is
// loading and painting the page, and on a busy machine held up the very paint being measured.
// False when the window has no web view.
bool wait_for_load_end(velkarune::testing::Rig& rig, const std::string& label) {
  GtkWindow* window = rig.shell->gtk_window(label);
  GtkWidget* child = window ? gtk_bin_get_child(GTK_BIN(window)) : nullptr;
  if (!child || !WEBKIT_IS_WEB_VIEW(child)) return false;
  WebKitWebView* view = WEBKIT_WEB_VIEW(child);
  bool finished = !webkit_web_view_is_loading(view) && webkit_web_view_get_uri(view) != nullptr;
  gulong handler = g_signal_connect(
      view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer flag) {
        if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(flag) = true;
      }),
      &finished);
  velkarune::testing::spin_until([&finished] { return finished; });
  g_signal_handler_disconnect(view, handler);
  return finished;
}

}  // namespace

// With --start-only it ends after the start figures (bench/shell/run.sh's rounds).
int main(int argc, char** argv) {
  double start = epoch_ms();
  const bool start_only = argc > 1 && std::string_view(argv[1]) == "--start-only";
  auto context = build_context_on_large_stack([] { return build_app_context(); });
  if (!context) return 1;
  double context_built = epoch_ms();
  if (!gtk_init_check(&argc, &argv)) return 1;
  double gtk_ready = epoch_ms();
  Runtime runtime(g_main_context_default(), 2, 2);
  velkarune::testing::Rig rig(*context, runtime, order_start_pages);
  rig.dispatcher->set_main_body(
      "get_locale", [](const ipc::CommandContext&, const ipc::Args&) -> ipc::CommandResult {
        return OrderedJson("en");
      });
  for (const auto& definition : context->windows) {
    if (!rig.shell->create_window(definition).ok()) return 1;
  }
  double windows_made = epoch_ms();
  // The page's own clock: its first contentful paint, else (no paint within 3 s of its load end)
  // its load end. Asked once the load has ended, then every 25 ms, not back to back, so the asking
  // does not hold up the page.
  if (!wait_for_load_end(rig, "splash")) return 1;
  Json paint = wait_sparingly(
      rig, "splash",
      "(function () { const n = performance.getEntriesByType('navigation')[0]; if (!n || "
      "!n.loadEventEnd) return null; "
      "const fcp = performance.getEntriesByType('paint').find(e => e.name === "
      "'first-contentful-paint'); "
      "if (!fcp && performance.now() < n.loadEventEnd + 3000) return null; "
      "return { at: performance.timeOrigin + (fcp ? fcp.startTime : n.loadEventEnd), "
      "kind: fcp ? 'first contentful paint' : 'load end (the page painted no content)', origin: "
      "performance.timeOrigin, "
      "response: n.responseEnd, dom: n.domContentLoadedEventEnd }; })()");
  // Where the time goes: before the navigation begins the web process is starting.
  std::printf(
      "splash navigation began at %.1f ms; its page arrived %.1f ms and was ready %.1f ms after "
      "that\n",
      paint.value("origin", 0.0) - start, paint.value("response", 0.0), paint.value("dom", 0.0));
  std::printf(
      "start to splash paint: %.1f ms (%s); context %.1f ms, GTK %.1f ms, start windows made at "
      "%.1f ms\n",
      paint.value("at", 0.0) - start, paint.value("kind", std::string("?")).c_str(),
      context_built - start, gtk_ready - start, windows_made - start);
  if (paint.is_null()) return 1;
  if (start_only) {
    runtime.shutdown();
    return 0;
  }

  rig.open_test_window("main");
  rig.eval("main", kRoundTrips);
  Json trips = rig.wait_value("main", "window.benchTrips");
  // The page clock is coarse (1 ms steps), so the mean over the 1000 calls is the figure to read.
  std::printf(
      "round trip page -> native -> page: mean %.3f ms over 1000 calls (median %.0f ms, p99 %.0f "
      "ms)\n",
      trips.value("mean", 0.0), trips.value("median", 0.0), trips.value("p99", 0.0));

  std::string largest;
  std::size_t largest_size = 0;
  for (const auto& file : context->files.list_files()) {
    if (file.size > largest_size) largest_size = file.size, largest = std::string(file.path);
  }
  rig.eval("main", fetch_script(largest));
  Json fetched = rig.wait_value("main", "window.benchFetch");
  std::printf(
      "largest embedded file %s (%zu bytes) through the scheme: median %.3f ms, max %.3f ms\n",
      largest.c_str(), static_cast<std::size_t>(fetched.value("size", 0)),
      fetched.value("median", 0.0), fetched.value("max", 0.0));
  runtime.shutdown();
  return 0;
}
